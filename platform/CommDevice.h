// Port names that stand for something other than a serial device node.
//
// Before a port name is mapped to a device node, the resolvers registered here
// are asked in order. A resolver may hand back a path to open instead (the
// simulator's pseudo-terminal for "sim") or an in-process device (tests and
// benchmarks), or decline the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

// A device inside this process that a port handle can stand for.
class CommDevice {
 public:
  virtual ~CommDevice() = default;
  // Takes the bytes written to the port.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // Gives up to out.size() bytes that have arrived, without waiting.
  virtual std::size_t Read(std::span<std::uint8_t> out) = 0;
  // The error every transfer fails with once the device has gone (an
  // adapter unplugged); 0 while it is there.
  virtual DWORD Error() const { return 0; }
};

struct PortTarget {
  std::string path;                    // a device node to open instead, or
  std::shared_ptr<CommDevice> device;  // an in-process device, or
  DWORD error = 0;                     // the error the open fails with
};

// Returns nullopt when the name is not the resolver's.
using PortResolver = std::function<std::optional<PortTarget>(std::string_view name)>;

void RegisterPortResolver(PortResolver resolver);
void ClearPortResolvers();
std::optional<PortTarget> ResolvePortName(std::string_view name);
