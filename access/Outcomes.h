// What a register read and a write come to, for any view to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "registers/RegisterTable.h"

// A byte the device did not acknowledge, or a reply that makes no sense.
enum class ReadFailure {
  Address,      // the address byte
  Command,      // the command code (in a process call also the sub-command)
  Count,        // a process call's byte count, sent or received
  ReadAddress,  // the read address after the repeated start
  Reply,        // the reply was given up (only when the session gives up on trouble)
};

// Why a reply went wrong.
enum class LinkTrouble {
  None,
  Timeout,     // late, and given up at the prompt
  Mismatch,    // wrong, and given up at the prompt
  PortFailed,  // the port failed to read
};

// The SMBALERT line as the adapter reports it.
enum class AlertState { Released, Active, Unknown };

struct Reading {
  enum class Kind {
    Value,   // `raw` in `format`: a byte, or a word as the reply carries it (low byte first)
    Text,    // a block text, `text`
    Alert,   // the SMBALERT line, `alert` (`raw` as reported)
    Failed,  // `failure`
    Blank,   // nothing to show: the field is cleared
  };
  Kind kind = Kind::Blank;
  RegisterKind format = 0;
  std::uint32_t raw = 0;
  std::string text;
  AlertState alert = AlertState::Unknown;
  ReadFailure failure = ReadFailure::Address;
  // A reply of the read that was given up, or the port failing under it.
  LinkTrouble trouble = LinkTrouble::None;

  // A Value reading's register value: words byte-swapped into place.
  std::uint32_t Value() const;
};

// A poll: which entry was read (NoEntry when the pass made no transaction) and what came of it.
struct PollOutcome {
  int index = NoEntry;
  Reading reading;
};

// The edit-line messages of the writes.
enum class WriteMessage {
  ShortClear,  // the edit cursor and 18 blanks: columns 59 and 60 keep what they showed
  LongClear,   // the edit cursor and 20 blanks
  InvalidInput,
  AddressError,
  CommandError,
  ReadOnly,
  ReadOnlyError,
  Busy,
  Done,
  None,          // nobody answered the alert response read
  AlertAddress,  // the address that answered it
  NoAdapter,     // the port has gone: nothing was sent, or the write was cut off
};

// The first byte of a write that the device did not acknowledge.
enum class RefusedByte {
  Address,  // the address byte
  Command,  // the command code
  Data,     // a data byte (a block's count, a process call's sub-command included)
};

struct WriteOutcome {
  // False when the entry's kind has no writer: nothing happened at all.
  bool handled = false;
  // Everything sent to the adapter, in order.
  std::string sent;
  // The last message shown, if any.
  std::optional<WriteMessage> message;
  std::uint8_t messageValue = 0;
  // A reply of the write that was given up, or the port failing under it.
  LinkTrouble trouble = LinkTrouble::None;
  // The first byte not acknowledged, whether or not the edit line says so
  // (some writes check only the first acknowledgements).
  std::optional<RefusedByte> refused;
};
