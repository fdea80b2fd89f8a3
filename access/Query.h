// Asking a device what it supports and how it codes its words: QUERY (0x1A)
// for each register the tool would poll, COEFFICIENTS (0x30) for each class
// of sensor the device then says is in direct format.
//
// Never on a guess: a device that lacks QUERY refuses it and may latch a CML
// bit. So a device is asked only when its description says the model answers
// ("query": true), or when the session asks (--query) and no description
// matches it; once, when its description is chosen after an adapter start-up
// (DescriptionInForce), on the page then selected. What the description says
// wins: a register it lacks is not asked about, nor one of a class whose
// format it gives. What the device says wins over the built-in supply's
// fallback: a register not supported or not readable is lacked (never
// polled), a class in direct format is decoded, and written, with the
// coefficients COEFFICIENTS gives for reading (the descriptions, like the
// kernel's pmbus core, give a class one set of coefficients for both ways).
// After the first refused QUERY the device is asked nothing more, nor after a
// reply that was lost (the adapter's next start-up asks again). A class the
// device says is direct but gives no coefficients of stays as it was.
#pragma once

#include "access/Monitor.h"

// Whether `choice`, just made, is to be completed by asking the device.
bool AsksDevice(const Monitor& monitor, const Monitor::DeviceChoice& choice);

// Asks the session's device and completes `choice`: its description becomes
// a copy (`learnt`) with what the device said, and its reason says QUERY
// (`query` "QUERY", or "QUERY refused" when the device refused it, after
// `why`'s comma).
void CompleteFromDevice(Monitor& monitor, Monitor::DeviceChoice& choice);
