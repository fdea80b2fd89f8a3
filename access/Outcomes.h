// What a register read and a write come to, for any view to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "registers/DeviceDescription.h"
#include "registers/RegisterTable.h"
#include "registers/VoutFormat.h"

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
  // The device's VOUT_MODE in force when a VOUT-class value was read: the
  // views decode the word in it.
  VoutMode voutMode;
  // How a KIND_LINEAR11 value's word is coded on the device: its class's
  // format in the device's description (LINEAR11 itself by default).
  SensorFormat sensor;

  // A Value reading's register value: words byte-swapped into place.
  std::uint32_t Value() const;
};

// A poll: which entry was read (NoEntry when the pass made no transaction) and what came of it.
struct PollOutcome {
  int index = NoEntry;
  Reading reading;
};

// A byte of a write, as a refusal names it.
enum class RefusedByte {
  Address,  // the address byte
  Command,  // the command code
  Data,     // a data byte (a block's count, a process call's sub-command included)
};

// What a write has come to. A write tells its view each as it comes
// (MonitorEvents::WriteReported); its outcome keeps the last. Sent and
// Storing are steps on the way; the others end the write, except that a
// block write goes on past the refusal of a byte before its last.
enum class WriteResult {
  Nothing,          // nothing came of it: no writer for the entry's kind, or no encoding of the value
  InvalidInput,     // the typed text is no value for the entry (a command takes none): nothing was sent
  Sent,             // a value went out; its acknowledgements are still to come
  Written,          // the device acknowledged what the write checks (see `refused` for the rest)
  Refused,          // an acknowledgement the write checks was not 'K' (refused, or it never came): `refusedAt`
  LastByteRefused,  // a block's last byte was not acknowledged, every byte before it was: the block was not taken
  Storing,          // the device took a store command or a block and is given time to keep it
  Stored,           // that time has passed: written
  Set,              // the session took the new device address; nothing was sent
  NoSuchPage,       // the device refused the session's page: nothing was written to the register
  AlertAnswered,    // a device answered the alert response read: `alertAddress`
  AlertUnanswered,  // nobody acknowledged the alert response address
  NoAdapter,        // the port has gone: nothing was sent, or the write was cut off
};

struct WriteOutcome {
  // False when the entry's kind has no writer: nothing happened at all.
  bool handled = false;
  // What the write handled: the format of the value written (KIND_SEND_BYTE
  // for a command, the register's own for a block).
  RegisterKind format = 0;
  // Everything sent to the adapter, in order.
  std::string sent;
  WriteResult result = WriteResult::Nothing;
  // Refused: the byte whose acknowledgement the write checks and did not get.
  RefusedByte refusedAt = RefusedByte::Address;
  // AlertAnswered: the address that answered (two digits of the reply, as they fold).
  std::uint8_t alertAddress = 0;
  // A reply of the write that was given up, or the port failing under it.
  LinkTrouble trouble = LinkTrouble::None;
  // The first byte not acknowledged, whether or not the write checks it
  // (some writes compare only the first acknowledgements).
  std::optional<RefusedByte> refused;

  // Whether the write took effect: written (and stored), or set.
  bool TookEffect() const {
    return result == WriteResult::Written || result == WriteResult::Stored || result == WriteResult::Set;
  }
};
