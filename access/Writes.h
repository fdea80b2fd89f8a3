// Register writes and commands: what Enter does on the edit line.
//
// Each writer works on an entry (also of a kind the register table does not
// hold) with the operator's typed text, of which at most EditCapacity
// characters count. What the write comes to goes to the session's events as
// it comes (MonitorEvents::WriteReported); the outcome says what was sent and
// what the write came to at the end.
#pragma once

#include <string>
#include <string_view>

#include "access/Monitor.h"
#include "link/Transaction.h"

// Carries out the entry's write or command with the typed text.
WriteOutcome CommitEdit(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);

WriteOutcome WriteByteHex(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteWordHex(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteByteDecimal(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteWordDecimal(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteSignedWordDecimal(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteVoutUnsigned(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteVoutSigned(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteEighths(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteLinear11(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome SendCommand(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteBlock(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome SetDeviceAddress(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome ReadAlertResponse(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);
WriteOutcome WriteProcessCall(Monitor& monitor, const RegisterEntry& entry, std::string_view typed);

// A one-byte read at the SMBus alert response address (0x0C, read address 0x19).
Transaction AlertResponseRead();
