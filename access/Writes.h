// Register writes and commands: what Enter does on the edit line.
#pragma once

// Carries out the selected entry's write or command with the text in
// EditBuffer and reports the outcome at column 40 of the edit line.
void CommitEdit();

void WriteByteHex();
void WriteWordHex();
void WriteByteDecimal();
void WriteWordDecimal();
void WriteSignedWordDecimal();
void WriteVoutUnsigned();
void WriteVoutSigned();
void WriteEighths();
void WriteLinear11();
void SendCommand();
void WriteBlock();
void SetDeviceAddress();
void ReadAlertResponse();
void WriteProcessCall();
