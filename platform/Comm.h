// The serial communications calls CSerial makes, under their Windows names.
//
// On Windows they are the system's own (platform/windows/Comm.h), except that
// a port name that a resolver of CommDevice.h claims opens an in-process
// device instead. Elsewhere they are carried out over POSIX terminals or
// in-process devices (platform/posix/Comm.h).
#pragma once

#if defined(_WIN32)
#include "platform/windows/Comm.h"
#else
#include "platform/posix/Comm.h"
#endif
