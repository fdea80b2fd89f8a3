// Which description (registers/DeviceDescription.h) a device on the bus is
// read by: the model the operator named (--model); else the first of the
// session's catalogue whose identification the device's own texts match
// (MFR_ID, MFR_MODEL, IC_DEVICE_ID, read once per device after every adapter
// start-up, and only those some description asks for); else the built-in
// supply's. The choice decides which registers are read at all, how their
// words are coded, the pages, and PEC.
#pragma once

#include <cstdint>
#include <string_view>

#include "access/Monitor.h"

// The built-in supply's description: LINEAR11 throughout, VOUT in its
// VOUT_MODE, every register of the tool, pages found by a probe.
const DeviceDescription& BuiltInDescription();

// The description named `model` in the session's catalogue (or the built-in
// one when the catalogue lacks it), or null.
const DeviceDescription* DescriptionNamed(const Monitor& monitor, std::string_view model);

// The choice for the session's device, made the first time it is asked for
// since the adapter's start-up (the device's identification read then, on
// the page already selected). A device that did not answer is taken for the
// built-in supply until the next polling cycle, when it is asked again.
const Monitor::DeviceChoice& DescriptionInForce(Monitor& monitor);

// The choice made for `address` since the start-up, or null; no transaction.
const Monitor::DeviceChoice* ChosenDescription(const Monitor& monitor, std::uint8_t address);

// Forgets the choices of devices that did not answer their identification.
void ForgetTentativeChoices(Monitor& monitor);

// How the session's device and page code their words: its VOUT_MODE (read
// once, VoutModeInForce) and its description's class formats.
DeviceCoding CodingInForce(Monitor& monitor);

// The class format of `entry` on the session's device: how its words are
// coded (LINEAR11 for entries of no class).
SensorFormat SensorFormatInForce(Monitor& monitor, const RegisterEntry& entry);
