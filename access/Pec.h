// Whether a device transaction carries the SMBus packet error code (PEC): a
// write then sends the PEC after its bytes, and a read reads the device's
// PEC after its data and checks it (a reading whose PEC does not match is a
// failed reading, ReadFailure::Pec, never a value). Every place that builds a
// device transaction asks this one function.
#pragma once

struct Monitor;

// For the session's device: the session's own switch (--pec), or the device's
// description when it asks for PEC.
bool PecInForce(const Monitor& monitor);
