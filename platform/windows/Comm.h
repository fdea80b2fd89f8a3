// The serial communications calls on Windows: the system's own
// (<windows.h>), with one seam below CSerial for in-process devices.
//
// The calls that take a port name or a port handle are wrapped at link time
// (GNU ld --wrap on their import symbols; the list is PMBUS_WRAPPED_COMM in
// CMakeLists.txt, the wrappers are in CommWrap.cpp). CreateFileA asks the
// resolvers of CommDevice.h first: a name that one of them claims for an
// in-process device gives a handle of our own, which the other wrapped calls
// serve themselves (CommInProcess.h); a name claimed for a path opens that
// path; a claim with an error fails with it. Every other name and every other
// handle goes to the system as it is, except that "COMn" (any letter case)
// is opened as "\\.\COMn", the form that works for every n.
#pragma once

#include "platform/windows/WinTypes.h"
