// The adapter link: the text protocol to the serial-to-I2C adapter over the
// session's port.
//
// LinkSend sends a command. The receiving operations take a deadline of 1000 ms
// at their start, report what arrives, and stop to ask the operator for a key
// when a reply is late or wrong: 'c' abandons the reply in hand, Escape
// silences the link for the rest of the run, any other key goes on. Nothing
// here draws: what happens goes to the session's LinkEvents.
//
// Results carry a status beside the value, so a silenced link or a failed
// read cannot be taken for data: the status says what happened, and the value
// is data only when Ok (when abandoned, it is what was folded so far; in
// every other case 0).
//
// A port that has gone (an unplugged adapter) is reported once; the link is
// then offline and every operation returns at once until the session has the
// port again. A reply that has arrived when its deadline is checked is never
// a time-out, and time the program spent stopped does not count (Deadline).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/AdapterCommand.h"
#include "link/LinkEvents.h"
#include "link/ReplyLength.h"
#include "link/ReplyWaits.h"
#include "serial/Serial.h"

// A byte the device acknowledged, in a reply; the line feed that ends a reply
// that reads.
inline constexpr char ReplyAcknowledged = 'K';
inline constexpr char ReplyEnd = '\n';

inline constexpr std::int32_t KeyEscape = 27;
inline constexpr std::int32_t KeyAbandon = 'c';

enum class LinkStatus {
  Ok,             // the reply came (a mismatch the operator let pass included)
  Abandoned,      // the operator gave the reply up with 'c' or Escape
  Silenced,       // the link was silenced before; nothing was read
  ReceiveFailed,  // the port failed to read
  Offline,        // the port has gone (unplugged); nothing was read or sent
};

struct LinkResult {
  LinkStatus status = LinkStatus::Ok;
  std::int32_t value = 0;  // data only when the status is Ok or Abandoned

  bool Ok() const { return status == LinkStatus::Ok; }
  // A received character equal to `c`.
  bool Is(char c) const { return status == LinkStatus::Ok && value == c; }
  // A received acknowledgement of a byte.
  bool Acknowledged() const { return Is(ReplyAcknowledged); }
};

// The link's state for one session: the port it talks through, where it
// reports, and the operator's last prompt key.
struct Link {
  Link(CSerial& port, LinkEvents& events) : Port(port), Events(events) {}

  CSerial& Port;
  LinkEvents& Events;
  // The key the operator last pressed at a prompt or during a timed wait.
  std::int32_t PromptKey = 0;
  // Set once Escape was the last key of an operation: from then on no
  // operation touches the port again.
  bool Silenced = false;
  // Set when a transfer failed because the port has gone (PortIsGone): from
  // then on no operation touches the port until the session has opened it
  // again and clears the flag.
  bool Offline = false;
  // What took the link offline: the operation that failed and the port's error code.
  std::optional<PortFailure> OfflineCause;
  // The reply characters still to come for what was sent, for waits that
  // take a whole reply in one wake-up.
  ReplyLength Reply;
  // How replies are waited for, as learned from the line.
  ReplyWaits Waits;
  // How the reply in progress was waited for, until it is complete: a
  // further wait for it shows that wait to have ended too soon.
  std::optional<ReplyWaits::Way> ReplyWaited;
  // When the last character sent will have left on the line (the host's
  // performance clock, as time since its epoch): a reply starts after it.
  std::chrono::nanoseconds SendingUntil{0};
  // The last prompt of the latest receiving operation, if it had one.
  std::optional<LinkPrompt::Kind> LastPrompt;

  void TakePromptKey(std::int32_t key) {
    PromptKey = key;
    Silenced = key == KeyEscape;
  }
};

// Sends an adapter command, whose reply's length is known from it.
void LinkSend(Link& link, AdapterCommand command);
// Sends a described transaction, whose reply's length is known from it.
void LinkSend(Link& link, const Transaction& transaction);
// The same in pieces, each shown as it goes: the address and the command
// code, then one character per piece up to the final "P" (a block write).
void LinkSendInPieces(Link& link, const Transaction& transaction);
// Sends other text, whose reply is not counted (ReplyLength.h).
void LinkSend(Link& link, std::string_view text);
// Expects the adapter command's reply; the value folds its '-' positions.
LinkResult LinkExpectReply(Link& link, AdapterCommand command);
// Expects the data the transaction reads: the value folds the data's digits
// as DataPattern()'s would. With PEC the device's PEC byte after them is read
// too, and `pecMatched` (if given) says whether it matched the transaction's
// bytes; true without PEC.
LinkResult LinkExpectData(Link& link, const Transaction& transaction, bool* pecMatched = nullptr);
// Reads each acknowledgement of the transaction alone, all of them: the role
// of the first that was not 'K' (refused, or it did not come), if any.
std::optional<ByteRole> LinkReadAcknowledgements(Link& link, const Transaction& transaction);
// Matches the reply against `pattern` ('-' takes any character and folds it
// into the value); with `reply`, the characters received are appended to it.
LinkResult LinkExpect(Link& link, std::string_view pattern, std::string* reply = nullptr);
// The next reply character (signed); 0 when the operator gave up waiting.
LinkResult LinkReadChar(Link& link);
// The next character; -1 after a second without one.
LinkResult LinkDrainChar(Link& link);
void WaitMsWatchingKeys(Link& link, std::int32_t ms);
// Reads and drops whatever the adapter still sends until it has been quiet
// for `quiet` (at most a second): the rest of a reply that was given up.
void LinkDiscardInput(Link& link, std::chrono::milliseconds quiet);
void WaitMs(Link& link, std::int32_t ms);
