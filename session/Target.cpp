/*
 * Applies the chosen port, addresses, page and device options to a monitor, with fallbacks for
 * what was not given.
 */
#include "session/Target.h"

#include "access/Monitor.h"
#include "session/AdapterStartup.h"

std::string Target::PortName() const { return PortNameOrDefault(port); }

std::vector<std::uint8_t> Target::Devices(std::uint8_t current) const {
  return addresses.empty() ? std::vector<std::uint8_t>{current} : addresses;
}

void Target::Aim(Monitor& monitor) const {
  // Without an address the monitor keeps its own; the page is set regardless.
  if (address) monitor.DeviceAddress = *address;
  monitor.Page = page;
  Describe(monitor);
}

void Target::Describe(Monitor& monitor) const {
  monitor.Catalogue = catalogue;
  monitor.ModelAsked = model;
  monitor.Pec = pec;
  monitor.Query = query;
}
