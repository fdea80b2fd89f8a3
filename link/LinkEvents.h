// What the adapter link reports while it runs, and what it asks of whoever
// shows it: the one narrow interface a view of the link implements (the
// screen, a scripted reader, a test).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/WinTypes.h"

// A reply that is late or wrong, for the operator to decide on.
struct LinkPrompt {
  enum class Kind {
    Mismatch,      // a received character differs from the pattern's literal
    ReplyTimeout,  // LinkExpect's reply is not complete by its deadline
    CharTimeout,   // LinkReadChar's character is late
  };
  Kind kind;
  std::int32_t expected = 0;  // Mismatch: the literal, as a signed character
  std::int32_t received = 0;  // Mismatch: what came, as a signed character
};

// The port operation that failed.
enum class PortOperation {
  Open,            // opening the port exclusively
  Configure,       // 57600 baud, 8N1
  SetHandshaking,  // no flow control
  SetReadMode,     // reads that return at once
  Send,
  Receive,
};

// A failed port operation and the system's error code for it.
struct PortFailure {
  PortOperation operation;
  LONG code;
};

class LinkEvents {
 public:
  virtual ~LinkEvents() = default;

  // A command goes out; the receive line is cleared for its reply.
  virtual void Transmitted(std::string_view text) = 0;
  // A receiving operation begins ("RX=").
  virtual void ReceiveStarted() = 0;
  // Characters received, in order, as they came.
  virtual void Received(std::string_view chunk) = 0;
  // Shows the prompt, waits for one key and returns it; the prompt is then cleared.
  virtual std::int32_t Prompt(const LinkPrompt& prompt) = 0;
  // The port failed to send or to receive.
  virtual void PortFailed(const PortFailure& failure) = 0;
  // A key that has been pressed, if any, taken without waiting.
  virtual std::optional<std::int32_t> TakeKey() = 0;
  // Nothing to do until `timeout` has passed, a key is pressed or (with
  // `port`) the port has something to read.
  virtual void Idle(std::chrono::milliseconds timeout, bool port) = 0;
  // A reply of known length is on its way: nothing to do for `duration`
  // (to the microsecond) but keys, which end the pause at once.
  virtual void Pause(std::chrono::microseconds duration) = 0;
  // A wait asked for longer than the link allows: shows the complaint and
  // returns the key that acknowledges it.
  virtual std::int32_t SillyWait() = 0;
  // Whether the session's owner is stopping: a wait then ends at once and the
  // link goes silent, as after Escape at a prompt.
  virtual bool Cancelled() { return false; }
};
