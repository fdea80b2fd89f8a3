// The simulated devices' packet error code: SMBus CRC-8 (polynomial 0x07,
// starting at 0) over a transaction's bytes as they are on the wire. Kept
// apart from the tool's own (link/PacketErrorCode.h), as a device's firmware
// is: the simulator checks the tool's arithmetic rather than sharing it.
#pragma once

#include <cstdint>

namespace sim {

constexpr std::uint8_t PecAfter(std::uint8_t pec, std::uint8_t byte) {
  std::uint8_t crc = pec ^ byte;
  for (int bit = 0; bit < 8; ++bit) {
    const bool top = (crc & 0x80) != 0;
    crc = static_cast<std::uint8_t>(crc << 1);
    if (top) crc ^= 0x07;
  }
  return crc;
}

}  // namespace sim
