#include "link/Link.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/Deadline.h"

namespace {

constexpr std::chrono::milliseconds ReplyTimeout{1000};
constexpr std::int32_t SillyWaitMs = 10000;

using ReplyDeadline = Deadline<TickClock>;

bool Abandoning(const Link& link) { return link.PromptKey == KeyEscape || link.PromptKey == KeyAbandon; }

void Prompt(Link& link, const LinkPrompt& prompt) {
  link.LastPrompt = prompt.kind;
  link.TakePromptKey(link.Events.Prompt(prompt));
}

// Forgets the reply in progress (given up, or nothing more is coming).
void ForgetReply(Link& link) {
  link.Reply.Reset();
  link.ReplyWaited.reset();
}

// The owner is stopping: no more waiting, and nothing more goes out.
bool StopWaiting(Link& link) {
  if (!link.Events.Cancelled()) return false;
  link.TakePromptKey(KeyEscape);
  ForgetReply(link);
  return true;
}

// One character of 10 bits at the adapter's 57600 baud.
constexpr std::chrono::nanoseconds CharacterTime{173'611};

// Characters of the reply in progress have come: the command is through, as
// the adapter answers only after it (an adapter faster than the line would
// otherwise leave the line's reckoning ever further ahead of the clock). A
// reply that is now complete after one wait shows that wait to have been long
// enough.
void Arrived(Link& link, std::string_view characters) {
  link.SendingUntil = std::min(link.SendingUntil, PerfClock::now().time_since_epoch());
  link.Reply.Received(characters);
  if (link.ReplyWaited && link.Reply.Expected() == 0 && !link.Reply.OpenEnded()) {
    link.Waits.Complete(*link.ReplyWaited);
    link.ReplyWaited.reset();
  }
}

// Waits for the port or the deadline instead of spinning on empty reads.
// When more of the reply is known to be on its way than the operation needs
// now, the first wait of the operation waits for all of it in the way the
// line has taught (ReplyWaits.h): on its arrival, or asleep for its line time,
// after the line time of what is still being sent, and the allowance (keys
// still wake it), so that a reply trickling in a character at a time wakes
// the program once, not once a character. Later waits wake on the first
// character, as does any wait of an operation whose reply is unknown; but a
// reply that turns out to trickle after a wait on its arrival is paused for.
void AwaitReply(Link& link, const ReplyDeadline& deadline, std::size_t need, bool& firstWaitDone) {
  if (deadline.Expired()) return;
  bool trickles = false;
  if (link.ReplyWaited) {  // a wait for this reply ended before it was complete
    trickles = *link.ReplyWaited == ReplyWaits::Way::OnArrival;
    link.Waits.Incomplete(*link.ReplyWaited);
    link.ReplyWaited.reset();
  }
  const std::size_t whole = link.Reply.Expected();
  if ((!firstWaitDone || trickles) && whole > need) {
    firstWaitDone = true;
    const ReplyWaits::Way way = trickles ? ReplyWaits::Way::Pause : link.Waits.Next();
    link.ReplyWaited = way;
    if (way == ReplyWaits::Way::Pause) {
      // The command's characters still on the line come first, at the same rate.
      const auto now = PerfClock::now().time_since_epoch();
      const auto sending = std::max(link.SendingUntil - now, std::chrono::nanoseconds::zero());
      const auto lineTime = sending + CharacterTime * static_cast<std::int64_t>(whole);
      link.Events.Pause(std::chrono::ceil<std::chrono::microseconds>(lineTime) + link.Waits.Allowance());
      return;
    }
  }
  firstWaitDone = true;
  link.Events.Idle(deadline.RemainingMs(), true);
}

// One reply character at a '-' position of a pattern.
std::int32_t Fold(std::int32_t value, char received) {
  const int c = static_cast<signed char>(received);
  const auto shifted = static_cast<std::uint32_t>(value) * 16u;  // wraps, as the value may
  if (c > '9') return static_cast<std::int32_t>(shifted + static_cast<std::uint32_t>(c - 55));
  if (c >= '0') return static_cast<std::int32_t>(shifted + static_cast<std::uint32_t>(c - '0'));
  return c;
}

// Reports a failed transfer; a port that has gone is reported once and takes
// the link offline.
void Failed(Link& link, PortOperation operation) {
  const LONG code = link.Port.GetLastResult();
  if (link.Offline) return;
  link.Events.PortFailed({operation, code});
  if (PortIsGone(code)) {
    link.Offline = true;
    link.OfflineCause = PortFailure{operation, code};
  }
}

// Reads what has arrived into `buffer`, up to `count` bytes; false after a
// receive failure, which has been reported.
bool ReadArrived(Link& link, char* buffer, std::size_t count, DWORD& received) {
  received = 0;
  if (link.Port.Read(buffer, static_cast<DWORD>(count), &received, nullptr, INFINITE) == 0) return true;
  Failed(link, PortOperation::Receive);
  return false;
}

constexpr LinkResult Silenced{LinkStatus::Silenced};
constexpr LinkResult Offline{LinkStatus::Offline};

LinkResult ReceiveFailed(const Link& link) { return link.Offline ? Offline : LinkResult{LinkStatus::ReceiveFailed}; }

// Puts text on the line; the reply it brings has been counted by the caller.
void SendText(Link& link, std::string_view text) {
  if (link.Silenced || link.Offline) return;
  link.ReplyWaited.reset();  // a reply not waited for to its end teaches nothing
  link.Events.Transmitted(text);
  const auto now = PerfClock::now().time_since_epoch();
  link.SendingUntil = std::max(link.SendingUntil, now) + CharacterTime * static_cast<std::int64_t>(text.size());
  const std::string terminated(text);
  if (link.Port.WriteString(terminated.c_str(), nullptr, nullptr, INFINITE) != 0) Failed(link, PortOperation::Send);
}

}  // namespace

void LinkSend(Link& link, AdapterCommand command) {
  if (link.Silenced || link.Offline) return;
  link.Reply.Sent(command);
  SendText(link, CommandText(command));
}

void LinkSend(Link& link, std::string_view text) { SendText(link, text); }

void LinkSend(Link& link, const Transaction& transaction) {
  if (link.Silenced || link.Offline) return;
  link.Reply.Sent(transaction);
  SendText(link, transaction.Text());
}

void LinkSendInPieces(Link& link, const Transaction& transaction) {
  if (link.Silenced || link.Offline) return;
  link.Reply.Sent(transaction);
  const std::string text = transaction.Text();
  const std::string_view all(text);
  const std::size_t head = std::min(transaction.TextHead(), all.size() - 1);
  SendText(link, all.substr(0, head));
  for (std::size_t i = head; i + 1 < all.size(); ++i) SendText(link, all.substr(i, 1));
  SendText(link, all.substr(all.size() - 1));
}

LinkResult LinkExpect(Link& link, std::string_view pattern, std::string* reply) {
  if (link.Silenced) return Silenced;
  if (link.Offline) return Offline;
  link.Events.ReceiveStarted();
  link.LastPrompt.reset();

  const std::size_t length = pattern.size();
  std::string buffer(length + 1, '\0');
  std::int32_t value = 0;
  std::size_t position = 0;
  bool done = false;
  bool abandoned = false;
  bool lookedAgain = false;
  bool firstWaitDone = false;
  const ReplyDeadline deadline(ReplyTimeout);

  while (!done) {
    DWORD received = 0;
    if (!ReadArrived(link, buffer.data(), length - position, received)) return ReceiveFailed(link);
    if (received > 0) {
      Arrived(link, std::string_view(buffer.data(), received));
      for (DWORD i = 0; i < received; ++i, ++position) {
        const char expected = pattern[position];
        const char c = buffer[i];
        if (expected == '-') {
          value = Fold(value, c);
        } else if (c != expected) {
          Prompt(link, {LinkPrompt::Kind::Mismatch, static_cast<signed char>(expected), static_cast<signed char>(c)});
          if (Abandoning(link)) {
            done = abandoned = true;
            break;
          }
        }
      }
      if (position == length) done = true;
      if (reply != nullptr) reply->append(buffer.data(), received);
      link.Events.Received(std::string_view(buffer.data(), received));
    }
    // A reply that is complete is no time-out, and one that has arrived by
    // the deadline is not either: read once more before declaring one.
    const bool complete = position == length;
    if (!complete && received == 0 && !lookedAgain && deadline.Expired()) {
      lookedAgain = true;
      continue;
    }
    if (!complete && deadline.Expired()) {
      Prompt(link, {LinkPrompt::Kind::ReplyTimeout});
      if (Abandoning(link)) {
        abandoned = abandoned || position < length;
        break;
      }
    } else if (received == 0) {
      if (StopWaiting(link)) {
        abandoned = true;
        break;
      }
      AwaitReply(link, deadline, length - position, firstWaitDone);
    }
  }
  if (abandoned) ForgetReply(link);
  return {abandoned ? LinkStatus::Abandoned : LinkStatus::Ok, value};
}

LinkResult LinkExpectReply(Link& link, AdapterCommand command) { return LinkExpect(link, ReplyPattern(command)); }

LinkResult LinkExpectData(Link& link, const Transaction& transaction, bool* pecMatched) {
  if (pecMatched != nullptr) *pecMatched = true;
  if (!transaction.HasPec()) return LinkExpect(link, transaction.DataPattern());
  const std::size_t data = transaction.DataBytes();
  std::string reply;
  const LinkResult value = LinkExpect(link, transaction.DataPattern(0, data), &reply);
  LinkExpect(link, transaction.DataPattern(data, 1), &reply);
  if (!reply.empty() && reply.back() == ReplyEnd) reply.pop_back();
  if (pecMatched != nullptr) *pecMatched = transaction.PecMatches(reply);
  return value;
}

std::optional<ByteRole> LinkReadAcknowledgements(Link& link, const Transaction& transaction) {
  std::optional<ByteRole> refused;
  for (std::size_t i = 0; i < transaction.Acknowledgements(); ++i) {
    if (!LinkReadChar(link).Acknowledged() && !refused) refused = transaction.RoleOf(i);
  }
  return refused;
}

LinkResult LinkReadChar(Link& link) {
  link.Events.ReceiveStarted();  // also while silenced
  if (link.Silenced) return Silenced;
  if (link.Offline) return Offline;
  link.LastPrompt.reset();

  const ReplyDeadline deadline(ReplyTimeout);
  char c = 0;
  DWORD received = 0;
  bool lookedAgain = false;
  bool firstWaitDone = false;
  do {
    if (!ReadArrived(link, &c, 1, received)) return ReceiveFailed(link);
    if (received == 0 && !lookedAgain && deadline.Expired()) {
      lookedAgain = true;  // a character that has arrived by the deadline is no time-out: read once more
      continue;
    }
    if (received == 0 && deadline.Expired()) {
      Prompt(link, {LinkPrompt::Kind::CharTimeout});
      if (Abandoning(link)) break;
    } else if (received == 0) {
      if (StopWaiting(link)) break;
      AwaitReply(link, deadline, 1, firstWaitDone);
    }
  } while (received == 0);

  if (received == 0) {
    ForgetReply(link);
    return {LinkStatus::Abandoned, 0};
  }
  Arrived(link, std::string_view(&c, 1));
  link.Events.Received(std::string_view(&c, 1));
  return {LinkStatus::Ok, static_cast<signed char>(c)};
}

LinkResult LinkDrainChar(Link& link) {
  link.Events.ReceiveStarted();  // also while silenced
  if (link.Silenced) return Silenced;
  if (link.Offline) return Offline;

  const ReplyDeadline deadline(ReplyTimeout);
  char c = 0;
  DWORD received = 0;
  bool firstWaitDone = false;
  do {
    if (!ReadArrived(link, &c, 1, received)) return ReceiveFailed(link);
    if (received == 0) {
      if (deadline.Expired() || StopWaiting(link)) {
        ForgetReply(link);  // a second of silence: nothing more is coming
        return {LinkStatus::Ok, -1};
      }
      AwaitReply(link, deadline, 1, firstWaitDone);
    }
  } while (received == 0);

  Arrived(link, std::string_view(&c, 1));
  link.Events.Received(std::string_view(&c, 1));
  return {LinkStatus::Ok, static_cast<signed char>(c)};
}

void WaitMsWatchingKeys(Link& link, std::int32_t ms) {
  if (link.Silenced || link.Offline) return;
  const Deadline<PerfClock> deadline{std::chrono::milliseconds(ms)};
  for (;;) {
    if (const auto key = link.Events.TakeKey()) link.TakePromptKey(*key);
    if (deadline.Expired() || StopWaiting(link)) break;
    link.Events.Idle(deadline.RemainingMs(), false);
  }
}

void LinkDiscardInput(Link& link, std::chrono::milliseconds quiet) {
  if (link.Silenced || link.Offline) return;
  const Deadline<TickClock> limit{std::chrono::seconds(1)};
  Deadline<TickClock> silence{quiet};
  char buffer[64];
  while (!silence.Expired() && !limit.Expired()) {
    DWORD received = 0;
    if (link.Port.Read(buffer, sizeof buffer, &received, nullptr, INFINITE) != 0) return;
    if (received > 0) {
      silence = Deadline<TickClock>{quiet};
    } else if (StopWaiting(link)) {
      break;
    } else {
      link.Events.Idle(silence.RemainingMs(), true);
    }
  }
  ForgetReply(link);
}

void WaitMs(Link& link, std::int32_t ms) {
  if (ms > SillyWaitMs) {
    link.TakePromptKey(link.Events.SillyWait());
    return;
  }
  // Until the tick counter has passed the end, not merely reached it.
  const Deadline<TickClock> deadline{std::chrono::milliseconds(ms) + std::chrono::milliseconds(1)};
  while (!deadline.Expired() && !StopWaiting(link)) link.Events.Idle(deadline.RemainingMs(), false);
}
