#include "formats/WriteWords.h"

std::string_view WriteMessageWords(WriteMessage message) {
  switch (message) {
    case WriteMessage::InvalidInput: return "INVALID INPUT";
    case WriteMessage::AddressError: return "ADDRESS ERROR";
    case WriteMessage::CommandError: return "COMMAND ERROR";
    case WriteMessage::ReadOnly: return "READ ONLY";
    case WriteMessage::ReadOnlyError: return "READ ONLY ERROR";
    case WriteMessage::Busy: return "Busy";
    case WriteMessage::Done: return "Done";
    case WriteMessage::None: return "None";
    case WriteMessage::NoAdapter: return "NO ADAPTER";
    case WriteMessage::ShortClear:
    case WriteMessage::LongClear:
    case WriteMessage::AlertAddress: break;
  }
  return {};
}
