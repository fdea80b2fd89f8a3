// Register writes and commands: what Enter does on the edit line.
//
// Each writer works on the session's selected entry (or, in the overloads
// with an entry, on any entry, so that kinds the register table does not hold
// can be written too) with the text in the session's EditBuffer. Messages for
// the edit line go to the session's events as they come; the outcome says
// what was sent and the last message.
#pragma once

#include <string>

#include "access/Monitor.h"
#include "link/Transaction.h"

// Carries out the selected entry's write or command.
WriteOutcome CommitEdit(Monitor& monitor);
WriteOutcome CommitEdit(Monitor& monitor, const RegisterEntry& entry);

WriteOutcome WriteByteHex(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteWordHex(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteByteDecimal(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteWordDecimal(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteSignedWordDecimal(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteVoutUnsigned(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteVoutSigned(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteEighths(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteLinear11(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome SendCommand(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome WriteBlock(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome SetDeviceAddress(Monitor& monitor, const RegisterEntry& entry);
WriteOutcome ReadAlertResponse(Monitor& monitor, const RegisterEntry& entry);

// A one-byte read at the SMBus alert response address (0x0C, read address 0x19).
Transaction AlertResponseRead();
WriteOutcome WriteProcessCall(Monitor& monitor, const RegisterEntry& entry);
