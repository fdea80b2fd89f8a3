#include "access/Outcomes.h"

#include "registers/Values.h"

std::uint32_t Reading::Value() const { return kind == Kind::Value ? ValueOfReply(format, raw) : 0; }
