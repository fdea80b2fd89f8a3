// The writers of Writes.h on an explicit entry. The argument-free entry
// points apply them to the selected entry of the register table; these let
// entries of kinds the table does not hold (word hex, decimal, eighths, block
// and process-call writes) be written too. They read EditBuffer and
// DeviceAddress like the entry points.
#pragma once

#include "registers/RegisterTable.h"

void CommitEdit(const RegisterEntry& entry);

void WriteByteHex(const RegisterEntry& entry);
void WriteWordHex(const RegisterEntry& entry);
void WriteByteDecimal(const RegisterEntry& entry);
void WriteWordDecimal(const RegisterEntry& entry);
void WriteSignedWordDecimal(const RegisterEntry& entry);
void WriteVoutUnsigned(const RegisterEntry& entry);
void WriteVoutSigned(const RegisterEntry& entry);
void WriteEighths(const RegisterEntry& entry);
void WriteLinear11(const RegisterEntry& entry);
void SendCommand(const RegisterEntry& entry);
void WriteBlock(const RegisterEntry& entry);
void SetDeviceAddress(const RegisterEntry& entry);
void ReadAlertResponse(const RegisterEntry& entry);
void WriteProcessCall(const RegisterEntry& entry);
