#include "access/Outcomes.h"

#include "registers/Values.h"

std::uint32_t Reading::Value() const {
  if (kind != Kind::Value) return 0;
  if (!IsWordFormat(format)) return raw & 0xFF;
  return ((raw << 8) | (raw >> 8)) & 0xFFFF;
}
