#include "formats/WriteWords.h"

namespace {

std::string_view RefusalWords(const WriteOutcome& outcome) {
  switch (outcome.refusedAt) {
    case RefusedByte::Address: return "ADDRESS ERROR";
    case RefusedByte::Command: return "COMMAND ERROR";
    case RefusedByte::Pec: return "PEC ERROR";
    case RefusedByte::Data: break;
  }
  // A decimal byte's refused data says it plainly; the other writes that
  // check their data one byte at a time add the word.
  return outcome.format == KIND_BYTE_DECIMAL ? "READ ONLY" : "READ ONLY ERROR";
}

}  // namespace

std::string_view WriteWords(const WriteOutcome& outcome) {
  switch (outcome.result) {
    case WriteResult::InvalidInput: return "INVALID INPUT";
    case WriteResult::Refused: return RefusalWords(outcome);
    case WriteResult::NoSuchPage: return "COMMAND ERROR";
    case WriteResult::Storing: return "Busy";
    case WriteResult::Stored: return "Done";
    case WriteResult::AlertUnanswered: return "None";
    case WriteResult::NoAdapter: return "NO ADAPTER";
    case WriteResult::Nothing:
    case WriteResult::Sent:
    case WriteResult::Written:
    case WriteResult::LastByteRefused:
    case WriteResult::Set:
    case WriteResult::AlertAnswered: break;
  }
  return {};
}
