// The SMBus packet error code (PEC): a CRC-8 with the polynomial
// x^8 + x^2 + x + 1 (0x07), starting at 0, unreflected, over every byte of a
// transaction as it is on the wire: the write address, the bytes written, and
// for a read the read address after the repeated start and the bytes read
// (a block read's count among them). The PEC byte itself follows them.
#pragma once

#include <cstdint>
#include <span>

// The code after `byte`, from the code of the bytes before it.
constexpr std::uint8_t PecStep(std::uint8_t pec, std::uint8_t byte) {
  auto crc = static_cast<std::uint8_t>(pec ^ byte);
  for (int bit = 0; bit < 8; ++bit) {
    crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The code of `bytes`, continuing from `pec` (0: the transaction's first byte).
constexpr std::uint8_t PecOf(std::span<const std::uint8_t> bytes, std::uint8_t pec = 0) {
  for (const std::uint8_t byte : bytes) pec = PecStep(pec, byte);
  return pec;
}
