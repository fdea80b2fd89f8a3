// The line state of a serial port just opened, for every port of ours: the
// POSIX ports (CommDetail.h) and the in-process device on Windows
// (windows/CommInProcess.h). 9600 baud, 8N1, no flow control, DTR and RTS on,
// XON 0x11, XOFF 0x13.
//
// fTXContinueOnXoff is off. The two ports used to differ there (the in-process
// device had it on), by accident: with XON/XOFF flow control off the flag acts
// on nothing, and termios has no such setting, so a POSIX port reads it back
// off after any SetCommState. Off is the one value both ports report alike.
#pragma once

#include "platform/Comm.h"

namespace comm {

inline DCB DefaultDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

}  // namespace comm
