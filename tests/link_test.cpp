// The adapter link on a scripted port with the fake clock: folding, patterns,
// prompts, time-outs, the silenced link, replies in pieces and overlong ones.
#include "link/Link.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedPort.h"
#include "link/Transaction.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "screen/Screen.h"
#include "serial/Serial.h"

namespace {

using scripted::ScriptedPortTest;

// Replies come from the scripted device: what the test queued with Reply is
// there at once, and each piece of `later` arrives when the program next
// waits for the port. A wait for a key (a prompt) presses the next key of
// `keys` and records the RX line as the prompt showed it.
class LinkTest : public ScriptedPortTest {
 protected:
  // A test that assigns host.onWait again replaces this whole script: `later`, `keys` and
  // `prompts` then do nothing unless its own handler uses them.
  void SetUp() override {
    ScriptedPortTest::SetUp();
    host.onWait = [this](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn wake) {
      if (wake == WakeOn::Input) {
        prompts.push_back(RxLine());
        // The failure alone would not end the wait, and taking the front of an empty string is
        // undefined, so a key is supplied: 'c' abandons the read and the test can finish.
        if (keys.empty()) {
          ADD_FAILURE() << "a prompt nobody expected: " << prompts.back();
          keys = "c";
        }
        // One key answers one prompt, so a test must queue as many keys as it expects prompts.
        h.Key(keys.front());
        keys.erase(0, 1);
      } else if (!later.empty()) {
        // Each piece costs a millisecond, so it arrives after the wait began but well inside the
        // link's one-second deadline.
        h.Advance(std::chrono::milliseconds(1));
        device->Reply(later.front());
        later.pop_front();
      } else {
        // With nothing left to arrive, the clock jumps to the end of the wait. If it stood still,
        // the link's deadline would not come nearer.
        h.Advance(timeout);
      }
    };
  }

  // The text has exactly `count` columns, blanks included, so expected strings must be padded to
  // that width, and anything longer is cut off.
  static std::string RxLine(int count = 24) { return TheConsole().Text(RxLineRow, RxLineColumn, count); }

  Link& link = monitor.link;

  std::deque<std::string> later;
  std::string keys;
  std::vector<std::string> prompts;
};

// Each '-' folds one character into the value as value * 16 + digit, where '0' to '9' count 0 to 9
// and higher codes count as code - 55. A code below '0' replaces the value instead. "1.3" thus
// gives 1, then 46, then 46 * 16 + 3 = 739.
TEST_F(LinkTest, FoldsHexDigitsAndReplacesTheValueOnLowCodes) {
  struct Case {
    const char* pattern;
    const char* reply;
    std::int32_t value;
  };
  // The "\x85" literal is split from "1" because a hexadecimal escape would otherwise take the
  // digit in as well. In the nine-digit case the leading 1 is shifted out of the 32 bits, which
  // leaves -1 as with eight digits.
  const Case cases[] = {
      {"HI I2C v---\n", "HI I2C v1.3\n", 739},  // '1', '.' replaces it by 46, then '3'
      {"--\n", "7F\n", 127},
      {"--\n", "FF\n", 255},
      {"----\n", "0030\n", 0x0030},
      {"--", "K0", 20 * 16},       // 'K' adds 20
      {"--", "Na", 23 * 16 + 42},  // 'N' adds 23, lower-case 'a' adds 42
      {"--",
       "\x85"
       "1",
       -123 * 16 + 1},               // a byte of 0x80 or more is a negative code
      {"--------", "FFFFFFFF", -1},  // wraps around in 32 bits
      {"---------", "1FFFFFFFF", -1},
  };
  // All cases run on the same link and device, so a character left unread by one would be matched
  // against the pattern of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    device->Reply(c.reply);
    EXPECT_EQ(LinkExpect(link, c.pattern).value, c.value);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(device->Unread(), 0u);
  }
}

// 'N' (4E) stands where the pattern has 'K' (4B). Any key but 'c' or Escape, here 'x', accepts the
// character and matching goes on. The value stays 0 because the pattern has no '-'.
TEST_F(LinkTest, MismatchPromptShowsExpectedAndReceivedCodes) {
  device->Reply("KNK");
  keys = "x";
  const LinkResult result = LinkExpect(link, "KKK");
  EXPECT_EQ(result.value, 0);
  EXPECT_EQ(result.status, LinkStatus::Ok) << "the operator let the mismatch pass";
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], "RX=Error Exp=4B, Rec=4E ");
  EXPECT_EQ(link.PromptKey, 'x');
  EXPECT_EQ(RxLine(), "RX=KNK                  ") << "the prompt is cleared, then the chunk echoed";
}

// As a signed code 0x80 is -128, printed with its sign extended. Only the first three digits of
// that, FFF, fit in the 24 columns RxLine reads.
TEST_F(LinkTest, MismatchOfAHighByteShowsItsSignedCode) {
  device->Reply("\x80");
  keys = "c";
  LinkExpect(link, "K");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], "RX=Error Exp=4B, Rec=FFF");
}

// '1' and '2' fold to 0x12 before 'X' fails against 'K'. The '4' came off the port in the same
// chunk, but it is not folded in after the operator gives up.
TEST_F(LinkTest, AbandoningAtAMismatchKeepsTheValueSoFarAndLeavesTheRestUnread) {
  device->Reply("12X4");
  keys = "c";
  const LinkResult result = LinkExpect(link, "--K-");
  EXPECT_EQ(result.value, 0x12);
  EXPECT_EQ(result.status, LinkStatus::Abandoned);
  EXPECT_EQ(device->Unread(), 0u) << "the chunk was read whole";
  EXPECT_EQ(link.PromptKey, 'c');
  EXPECT_FALSE(link.Silenced);
}

// Escape abandons the read as 'c' does, and also sets Silenced, which 'c' leaves alone.
TEST_F(LinkTest, EscapeAtAMismatchSilencesTheLink) {
  device->Reply("N");
  keys = "\x1b";
  EXPECT_EQ(LinkExpect(link, "K").status, LinkStatus::Abandoned);
  EXPECT_TRUE(link.Silenced);
}

// The escape character is below '0', so its code 27 replaces the 23 from 'N'. Then ':' adds 3 and
// 'z' adds 67: (27 * 16 + 3) * 16 + 67 = 7027. The closing line feed of the pattern is still
// matched literally, so a fifth character 'X' (58) prompts against A.
TEST_F(LinkTest, DrainPatternTakesAnyCharactersWithoutPrompting) {
  device->Reply("N\x1b:z\n");
  EXPECT_EQ(LinkExpect(link, "----\n").value, (27 * 16 + (':' - 55)) * 16 + ('z' - 55));
  EXPECT_TRUE(prompts.empty());
  device->Reply("NNNNX");
  keys = "x";
  LinkExpect(link, "----\n");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], "RX=Error Exp=A, Rec=58  ");
}

// The place in the pattern and the value so far must survive from one read to the next: the piece
// "K0" ends the literal part and starts the digits.
TEST_F(LinkTest, ReplyInPiecesIsMatchedAcrossThemAndEchoedPieceByPiece) {
  later = {"KK", "K0", "030", "\n"};
  EXPECT_EQ(LinkExpect(link, "KKK----\n").value, 0x0030);
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(TheConsole().Text(RxLineRow, RxLineColumn, 10), "RX=KKK0030");
  EXPECT_EQ(TheConsole().Cursor().Y, RxLineRow + 1) << "the line feed moved the cursor as on the console";
}

// A read takes no more than the pattern still needs. Of "KKKAB", the next reader gets 'A' and 'B'
// is still at the device; a greedier read would lose the start of the following reply.
TEST_F(LinkTest, ReplyLongerThanThePatternLeavesTheRestForTheNextRead) {
  device->Reply("KKKAB");
  EXPECT_EQ(LinkExpect(link, "KKK").value, 0);
  EXPECT_EQ(LinkReadChar(link).value, 'A');
  EXPECT_EQ(device->Unread(), 1u);
}

TEST_F(LinkTest, TimeoutPromptRepeatsAfterEachKeyUntilTheReplyArrives) {
  // Wait 1 is for the reply and runs out; 'x', pressed meanwhile, answers the
  // first prompt at once and buys one more read; the second prompt waits
  // (wait 2) while the reply arrives. The reply, complete when the deadline
  // is checked again, is no time-out: no third prompt.
  host.onWait = [this](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    h.Advance(timeout);
    // This handler ignores what is waited for, so it records the line at every wait. The first
    // entry is the line during the wait for the reply, and only the second is a prompt.
    prompts.push_back(RxLine(12));
    if (prompts.size() == 2) device->Reply("7F\n");
    h.Key(prompts.size() < 2 ? 'x' : 'y');
  };
  const LinkResult result = LinkExpect(link, "--\n");
  EXPECT_EQ(result.value, 127) << "a reply after the deadline still gives its value";
  EXPECT_EQ(result.status, LinkStatus::Ok);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], "RX=         ");
  EXPECT_EQ(prompts[1], "RX=Timeout 1");
  EXPECT_EQ(link.PromptKey, 'y');
}

TEST_F(LinkTest, TimeoutWaitsAreBoundedByTheDeadlineAndDoNotSpin) {
  keys = "c";
  const std::uint64_t start = host.TickMs();
  const LinkResult result = LinkExpect(link, "--\n");
  EXPECT_EQ(result.value, 0);
  EXPECT_EQ(result.status, LinkStatus::Abandoned);
  // The key press in the fixture's handler takes no time, so the whole second measured here is the
  // wait for the reply.
  EXPECT_EQ(host.TickMs() - start, 1000u) << "one wait to the deadline, then the prompt";
  EXPECT_EQ(host.waits, 2) << "one wait for the reply, one for the key: no spinning";
  EXPECT_EQ(RxLine(13), "RX=          ");
}

TEST_F(LinkTest, ReadCharGivesZeroWhenAbandonedAndTheCharacterWhenItCameLate) {
  keys = "c";
  const LinkResult abandoned = LinkReadChar(link);
  EXPECT_EQ(abandoned.value, 0);
  EXPECT_EQ(abandoned.status, LinkStatus::Abandoned);
  ASSERT_EQ(prompts.size(), 1u);
  // The number tells which reader ran out of time: 1 is LinkExpect, 2 is LinkReadChar.
  EXPECT_EQ(prompts[0].substr(0, 12), "RX=Timeout 2");

  prompts.clear();
  // The byte and the abandoning 'c' both arrive as the wait runs out. The byte must win, and 0xC8
  // comes back as 200 - 256 = -56.
  host.onWait = [this](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    h.Advance(timeout);
    device->Reply("\xC8");
    h.Key('c');
  };
  const LinkResult late = LinkReadChar(link);
  EXPECT_EQ(late.value, -56) << "received bytes come back as signed codes";
  EXPECT_EQ(late.status, LinkStatus::Ok);
}

TEST_F(LinkTest, TimeDuringWhichTheProgramWasStoppedIsNoTimeToAnswerIn) {
  // The program is stopped for 1.5 s while it waits for the reply; once it
  // runs again the adapter answers within 10 ms. No prompt: the adapter had
  // the full second of running time.
  int waits = 0;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds, WakeOn wake) {
    if (wake == WakeOn::Input) {
      ADD_FAILURE() << "a prompt: " << RxLine();
      h.Key('c');
      return;
    }
    if (++waits == 1) {
      // The tick count goes on during a stop, so these 1500 ms would use up a one-second deadline
      // if stopped time were not left out of it.
      h.StopAndContinue(std::chrono::milliseconds(1500));
    } else {
      h.Advance(std::chrono::milliseconds(10));
      // One reply serves both readers below: the first 'K' goes to LinkReadChar, and "K7F\n" is
      // left for LinkExpect.
      device->Reply("KK7F\n");
    }
  };
  EXPECT_TRUE(LinkReadChar(link).Is('K'));
  const LinkResult reply = LinkExpect(link, "K--\n");
  EXPECT_EQ(reply.status, LinkStatus::Ok);
  EXPECT_EQ(reply.value, 0x7F);
  EXPECT_TRUE(prompts.empty());
}

TEST_F(LinkTest, AStopDuringATimedWaitDoesNotShortenIt) {
  std::uint64_t stopped = 0;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    if (stopped == 0) {
      stopped = 1500;
      h.StopAndContinue(std::chrono::milliseconds(stopped));
    } else {
      h.Advance(timeout);
    }
  };
  const std::uint64_t start = host.TickMs();
  WaitMsWatchingKeys(link, 1000);
  // TickMs includes the stop, so it is subtracted. The total must come to 2500 ms, with one more
  // allowed for rounding.
  EXPECT_GE(host.TickMs() - start - stopped, 1000u) << "a full second of running time";
  EXPECT_LE(host.TickMs() - start - stopped, 1001u);
}

// `keys` is empty, so a prompt would fail the test. Silence is an ordinary answer for a drain,
// where LinkReadChar would ask the operator.
TEST_F(LinkTest, DrainGivesMinusOneAfterASecondOfSilenceWithoutPrompting) {
  device->Reply("Z");
  EXPECT_EQ(LinkDrainChar(link).value, 'Z');
  const std::uint64_t start = host.TickMs();
  EXPECT_EQ(LinkDrainChar(link).value, -1);
  EXPECT_EQ(host.TickMs() - start, 1000u);
  EXPECT_EQ(RxLine(4), "RX=Z") << "only RX= is printed again";
  EXPECT_EQ(link.PromptKey, 0);
}

TEST_F(LinkTest, SendShowsTheCommandAndWritesItUnchanged) {
  LinkSend(link, "SAA8BSAB02P");
  EXPECT_EQ(device->Written(), "SAA8BSAB02P");
  EXPECT_EQ(TheConsole().Text(TxLineRow, TxLineColumn, 20), "TX=SAA8BSAB02P      ");
  EXPECT_EQ(RxLine(11), "RX=        ");
}

TEST_F(LinkTest, AdapterCommandsGoOutAsTheirTextAndTheirRepliesAreCounted) {
  LinkSend(link, AdapterCommand::Greeting);
  EXPECT_EQ(device->Written(), "X5A\n");
  // The count is that of the characters in the reply, line feed included: "HI I2C v1.0\n" has 12.
  // Reading the reply brings it back to 0.
  EXPECT_EQ(link.Reply.Expected(), 12u);
  device->Reply("HI I2C v1.0\n");
  EXPECT_TRUE(LinkExpectReply(link, AdapterCommand::Greeting).Ok());
  EXPECT_EQ(link.Reply.Expected(), 0u);

  // Written() accumulates, so the greeting must be cleared before the next commands are compared.
  device->ClearWritten();
  LinkSend(link, AdapterCommand::LineSetupG);
  LinkSend(link, AdapterCommand::LineSetupJ);
  EXPECT_EQ(device->Written(), "G2J0A");
  EXPECT_EQ(link.Reply.Expected(), 0u) << "answered with nothing";
  LinkSend(link, AdapterCommand::AlertLine);
  EXPECT_EQ(link.Reply.Expected(), 3u);
  device->Reply("EF\n");
  EXPECT_EQ(LinkExpectReply(link, AdapterCommand::AlertLine).value, 0xEF);
}

// A byte write has three acknowledgements: address, command and data. "KNN" names the command, the
// first refusal, yet the last 'N' must still be read or it would be taken for the start of the
// next reply.
TEST_F(LinkTest, ReadingEachAcknowledgementNamesTheFirstNotGivenAndReadsThemAll) {
  const Transaction write = Transaction::WriteByte(0xAA, 0x00, 0x01);
  struct Case {
    const char* reply;
    std::optional<ByteRole> refused;
  };
  const Case cases[] = {
      {"KKK", std::nullopt},   {"NKK", ByteRole::Address}, {"KNK", ByteRole::Command},
      {"KKN", ByteRole::Data}, {"KNN", ByteRole::Command},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    LinkSend(link, write);
    device->Reply(c.reply);
    EXPECT_EQ(LinkReadAcknowledgements(link, write), c.refused);
    EXPECT_EQ(device->Unread(), 0u);
  }
}

TEST_F(LinkTest, SilencedLinkTouchesNothingAndAnswersAtOnce) {
  link.TakePromptKey(KeyEscape);
  device->Reply("KKK");
  // The marker sits where "TX=" would be printed, so it survives only if the send leaves the
  // screen alone.
  TheConsole().Put(TxLineColumn, TxLineRow, ConsoleCell{'#', 7});
  LinkSend(link, "SAA03P");
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(TheConsole().Text(TxLineRow, TxLineColumn, 1), "#");
  const LinkResult expected = LinkExpect(link, "KKK");
  EXPECT_EQ(expected.value, 0) << "no value inside the data range signals the silence";
  EXPECT_EQ(expected.status, LinkStatus::Silenced);
  const LinkResult read = LinkReadChar(link);
  EXPECT_EQ(read.value, 0) << "no value inside the data range signals the silence";
  EXPECT_EQ(read.status, LinkStatus::Silenced);
  const LinkResult drained = LinkDrainChar(link);
  EXPECT_EQ(drained.value, 0) << "no value inside the data range signals the silence";
  EXPECT_EQ(drained.status, LinkStatus::Silenced);
  EXPECT_EQ(RxLine(4), "RX= ") << "the readers still print RX=";
  const std::uint64_t start = host.TickMs();
  // The waiting 'q' must not replace the Escape in PromptKey: a silenced link returns from the
  // wait without taking keys.
  host.Key('q');
  WaitMsWatchingKeys(link, 1000);
  EXPECT_EQ(host.TickMs(), start);
  EXPECT_EQ(link.PromptKey, KeyEscape);
  EXPECT_EQ(device->Unread(), 3u);
}

// Events passed on to others, for test events that change one or two.
class ForwardedEvents : public LinkEvents {
 public:
  // Only a reference to `inner` is kept, so it must outlive this object. Cancelled is not passed
  // on: a subclass that does not override it gets the answer of LinkEvents itself.
  explicit ForwardedEvents(LinkEvents& inner) : inner_(inner) {}

  void Transmitted(std::string_view text) override { inner_.Transmitted(text); }
  void ReceiveStarted() override { inner_.ReceiveStarted(); }
  void Received(std::string_view chunk) override { inner_.Received(chunk); }
  std::int32_t Prompt(const LinkPrompt& prompt) override { return inner_.Prompt(prompt); }
  void PortFailed(const PortFailure& failure) override { inner_.PortFailed(failure); }
  std::optional<std::int32_t> TakeKey() override { return inner_.TakeKey(); }
  void Idle(std::chrono::milliseconds timeout, bool port) override { inner_.Idle(timeout, port); }
  void Pause(std::chrono::microseconds duration) override { inner_.Pause(duration); }
  std::int32_t SillyWait() override { return inner_.SillyWait(); }

 private:
  LinkEvents& inner_;
};

// The screen's events, with an owner that may be stopping.
class StoppingEvents final : public ForwardedEvents {
 public:
  using ForwardedEvents::ForwardedEvents;
  bool stopping = false;

  bool Cancelled() override { return stopping; }
};

TEST_F(LinkTest, AnOwnerThatStopsEndsEveryWaitAtOnceAndSilencesTheLink) {
  // A silent adapter: each of these would wait a second or more.
  struct Case {
    const char* name;
    std::function<void(Link&)> run;
  };
  const Case cases[] = {
      {"expect", [](Link& l) { EXPECT_EQ(LinkExpect(l, "--\n").status, LinkStatus::Abandoned); }},
      {"read a character", [](Link& l) { EXPECT_EQ(LinkReadChar(l).status, LinkStatus::Abandoned); }},
      {"drain", [](Link& l) { EXPECT_EQ(LinkDrainChar(l).value, -1); }},
      {"timed wait", [](Link& l) { WaitMsWatchingKeys(l, 5000); }},
      {"wait", [](Link& l) { WaitMs(l, 5000); }},
      {"discard", [](Link& l) { LinkDiscardInput(l, std::chrono::milliseconds(500)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own link. Stopping leaves a link silenced, and a silenced one returns at
    // once anyway, so the later cases would pass without testing the stop.
    StoppingEvents events(link.Events);
    Link stopping(monitor.Port, events);
    events.stopping = true;
    const std::uint64_t start = host.TickMs();
    c.run(stopping);
    EXPECT_EQ(host.TickMs(), start);
    EXPECT_TRUE(stopping.Silenced) << "nothing more goes out";
    EXPECT_TRUE(prompts.empty());
  }
}

// The screen's events, keeping each text transmitted as one piece.
class PieceRecorder final : public ForwardedEvents {
 public:
  PieceRecorder(LinkEvents& inner, std::vector<std::string>& pieces) : ForwardedEvents(inner), pieces_(pieces) {}

  void Transmitted(std::string_view text) override {
    pieces_.emplace_back(text);
    ForwardedEvents::Transmitted(text);
  }

 private:
  std::vector<std::string>& pieces_;
};

TEST_F(LinkTest, ABlockWriteGoesOutWithItsAddressAndCommandFirstThenACharacterAtATime) {
  static constexpr std::uint8_t Block[] = {0x41};
  std::vector<std::string> pieces;
  PieceRecorder events(link.Events, pieces);
  Link counting(monitor.Port, events);
  // The count 0x01 and the data byte 0x41 each go out as two hexadecimal characters, "01" and
  // "41", one piece per character, and P closes the write.
  LinkSendInPieces(counting, Transaction::BlockWrite(0xAA, 0x99, Block));
  EXPECT_EQ(pieces, (std::vector<std::string>{"SAA99", "0", "1", "4", "1", "P"}));
  EXPECT_EQ(device->Written(), "SAA990141P");
  EXPECT_EQ(counting.Reply.Expected(), 4u) << "the address, the command code, the count and the byte";
}

TEST_F(LinkTest, TimedWaitTakesKeysIntoPromptKeyAndLastsItsTime) {
  host.onWait = [](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    // Waits are cut to 300 ms, so they end at 300, 600, 900 and 1000 ms. The key comes at the
    // first of these, given a clock that starts on a whole second. Escape silences the link, yet
    // the wait already under way runs its full time.
    h.Advance(std::min(timeout, std::chrono::milliseconds(300)));
    if (h.TickMs() % 1000 == 300) h.Key('\x1b', VK_ESCAPE);
  };
  const std::uint64_t start = host.TickMs();
  WaitMsWatchingKeys(link, 1000);
  EXPECT_EQ(host.TickMs() - start, 1000u);
  EXPECT_TRUE(link.Silenced);
  ASSERT_EQ(TheConsole().Input().size(), 1u) << "the key's release stays for the main loop";
  EXPECT_FALSE(TheConsole().Input().front().Event.KeyEvent.bKeyDown);
}

// The keys must be looked at once even when no time is to pass, or a caller that waits zero
// milliseconds would miss a key already pressed.
TEST_F(LinkTest, TimedWaitOfZeroStillTakesAWaitingKey) {
  host.Key('k');
  WaitMsWatchingKeys(link, 0);
  EXPECT_EQ(link.PromptKey, 'k');
}

TEST_F(LinkTest, EchoNeverScrollsTheScreenNorMovesTheCursorOnControlBytes) {
  TheConsole().Put(0, 0, ConsoleCell{'T', 7});
  device->Reply("\n\n\n\n\n\x1b[2J");
  keys = "c";
  // The pattern wants 11 characters and the reply has 9, so the read times out and 'c' ends it.
  // Three of the five line feeds take the cursor to the last row; the other two are drawn there.
  LinkExpect(link, "-----------");
  EXPECT_EQ(TheConsole().Text(0, 0, 1), "T") << "nothing scrolled";
  EXPECT_EQ(TheConsole().Text(40, 0, 6), std::string("\n\n\x1b[2J", 6)) << "shown as glyphs on the last row";
}

// Pauses deliver nothing here, so each pause wakes before its reply: the
// counts show which way each reply was waited for.
TEST_F(LinkTest, RepliesAreWaitedForOnArrivalOnceOneCameWholeAndPausedForOnceTwoInARowComeInPieces) {
  const Transaction read = Transaction::ReadWord(0xAA, 0x8B);
  struct Waits {
    int pauses;
    int waits;
    bool operator==(const Waits&) const = default;
  };
  const auto transact = [&](std::deque<std::string> pieces) {
    later = std::move(pieces);
    LinkSend(link, read);
    // The counters are read after the send, so the differences cover only the wait for the reply.
    const Waits before{host.pauses, host.waits};
    EXPECT_TRUE(LinkReadChar(link).Is('K'));
    EXPECT_EQ(LinkExpect(link, "KK----\n").value, 0x1234);
    EXPECT_TRUE(later.empty());
    return Waits{host.pauses - before.pauses, host.waits - before.waits};
  };
  // The first TryEvery - 1 replies are paused for; the next one is where waiting on arrival is
  // tried.
  for (int i = 1; i < ReplyWaits::TryEvery; ++i) {
    ASSERT_EQ(transact({"KKK1234\n"}), (Waits{1, 1})) << "reply " << i << ": paused for, then woken on arrival";
  }
  EXPECT_EQ(transact({"KKK1234\n"}), (Waits{0, 1})) << "arrival tried, and the reply came whole";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(transact({"KKK1234\n"}), (Waits{0, 1})) << "woken on arrival";
  // The first piece is shared by both readers: one 'K' for LinkReadChar, the other for the pattern
  // "KK----\n".
  const std::deque<std::string> inPieces{"KK", "K12", "34\n"};
  EXPECT_EQ(transact(inPieces), (Waits{0, 3})) << "a reply in pieces";
  EXPECT_EQ(transact({"KKK1234\n"}), (Waits{0, 1})) << "one in pieces now and then changes nothing";
  // The whole reply just before this one ended the earlier run, so this counts as the first in
  // pieces, and it takes the next to make two in a row.
  EXPECT_EQ(transact(inPieces), (Waits{0, 3}));
  EXPECT_EQ(transact(inPieces), (Waits{0, 3})) << "two in a row";
  EXPECT_EQ(transact({"KKK1234\n"}), (Waits{1, 1})) << "paused for again";
}

TEST_F(LinkTest, AnAdapterFasterThanTheLineLeavesNoBacklogForLaterPauses) {
  const Transaction read = Transaction::ReadWord(0xAA, 0x8B);
  const auto transact = [&] {
    LinkSend(link, read);
    EXPECT_TRUE(LinkReadChar(link).Is('K'));
    EXPECT_EQ(LinkExpect(link, "KK----\n").value, 0x1234);
  };
  // Replies that are there at once: no wait, and no time passes.
  for (int i = 0; i < 100; ++i) {
    device->Reply("KKK1234\n");
    transact();
  }
  // One that comes later is paused for its own line time (19 characters,
  // 3.3 ms) and the allowance, not for the hundred commands before it.
  later = {"KKK1234\n"};
  const std::int64_t start = host.PerfCounter();
  transact();
  // The total since the start of the test: the hundred replies above added no pause.
  EXPECT_EQ(host.pauses, 1);
  // The 19 characters are the reply's 8 and the command's 11. At 3.3 ms for each exchange, a
  // hundred left on the account would ask for about 330 ms, far above this limit of 10 ms.
  EXPECT_LT(host.PerfCounter() - start, 10'000) << "microseconds";
}

}  // namespace
