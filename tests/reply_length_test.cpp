// Each transaction shape, described once: the adapter's text, the role of
// each acknowledged byte, the reply's length and what still comes after a
// refusal; and the reply length the link waits for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/AdapterCommand.h"
#include "link/ReplyLength.h"
#include "link/Transaction.h"

namespace {

using R = ByteRole;

struct Shape {
  const char* name;
  Transaction transaction;
  const char* text;
  std::vector<ByteRole> roles;  // one per acknowledgement
  std::size_t replyLength;
};

std::vector<Shape> Shapes() {
  static constexpr std::uint8_t Block[] = {0x41, 0x42};
  return {
      {"read byte",
       Transaction::ReadByte(0xAA, 0x20),
       "SAA20SAB01P",
       {R::Address, R::Command, R::ReadAddress},
       3 + 2 + 1},
      {"read word",
       Transaction::ReadWord(0xAA, 0x8B),
       "SAA8BSAB02P",
       {R::Address, R::Command, R::ReadAddress},
       3 + 4 + 1},
      {"block read",
       Transaction::BlockRead(0xAA, 0x99, 6),
       "SAA99SAB00P",
       {R::Address, R::Command, R::ReadAddress},
       3 + 2 * 6 + 1},
      {"process call",
       Transaction::ProcessCall(0xAA, 0x1A, 0x12),
       "SAA1A0112SAB02P",
       {R::Address, R::Command, R::Count, R::SubCommand, R::ReadAddress},
       5 + 4 + 1},
      {"receive byte", Transaction::ReceiveByte(0x19), "S1901P", {R::ReadAddress}, 1 + 2 + 1},
      {"write byte", Transaction::WriteByte(0xAA, 0x01, 0x80), "SAA0180P", {R::Address, R::Command, R::Data}, 3},
      {"write word",
       Transaction::WriteWord(0xAA, 0x21, 0x00, 0x32),
       "SAA210032P",
       {R::Address, R::Command, R::Data, R::Data},
       4},
      {"send byte", Transaction::SendByte(0xAA, 0x15), "SAA15P", {R::Address, R::Command}, 2},
      {"block write",
       Transaction::BlockWrite(0xAA, 0x99, Block),
       "SAA99024142P",
       {R::Address, R::Command, R::Count, R::Data, R::Data},
       5},
  };
}

TEST(Transaction, EachShapeGivesItsTextRolesAndReplyLength) {
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.transaction.Text(), s.text);
    ASSERT_EQ(s.transaction.Acknowledgements(), s.roles.size());
    for (std::size_t i = 0; i < s.roles.size(); ++i) EXPECT_EQ(s.transaction.RoleOf(i), s.roles[i]) << i;
    EXPECT_EQ(s.transaction.ReplyLength(), s.replyLength);
  }
}

TEST(Transaction, WhatComesAfterARefusalEndsTheReply) {
  // Refused at each acknowledgement, the characters that have come plus
  // what is still to come make the adapter's whole reply: the same length
  // as an accepted one, except a block read, whose count is then not the
  // device's.
  for (const Shape& s : Shapes()) {
    for (std::size_t refused = 0; refused < s.roles.size(); ++refused) {
      SCOPED_TRACE(std::string(s.name) + " refused at " + std::to_string(refused));
      std::string rest;
      for (const std::string& piece : s.transaction.RestAfterRefusal(refused)) {
        EXPECT_FALSE(piece.empty());
        rest += piece;
      }
      const std::size_t whole = refused + 1 + rest.size();
      if (!s.transaction.IsBlockRead()) {
        EXPECT_EQ(whole, s.replyLength);
        EXPECT_EQ(rest.find_first_not_of('-'), s.transaction.Reads() ? rest.size() - 1 : std::string::npos);
      } else if (s.roles[refused] == R::ReadAddress) {
        EXPECT_EQ(rest, "----\n") << "two bytes FF: a count of FF is never read on";
      } else {
        // The idle bus's 255 bytes; a device that took its address must take its read address.
        EXPECT_EQ(rest, (refused == 0 ? "--" : "K") + std::string(2 * Transaction::IdleBusBlockCount, '-') + "\n");
        EXPECT_EQ(s.transaction.RestAfterRefusal(refused).size(), 1 + Transaction::IdleBusBlockCount + 1)
            << "the digits a pair at a time";
      }
      if (s.transaction.Reads()) {
        EXPECT_EQ(rest.back(), '\n');
      }
    }
  }
}

TEST(Transaction, ItsReplyInPartsAsTheLinksPatterns) {
  // The acknowledgements of the address and the command code come first;
  // the text that puts them on the bus is "S" and two digits each.
  struct Case {
    const char* name;
    Transaction transaction;
    std::size_t headAcknowledgements;
    std::size_t textHead;
    const char* data;        // DataPattern()
    const char* firstByte;   // DataPattern(0, 1)
    const char* secondByte;  // DataPattern(1, 1)
  };
  static constexpr std::uint8_t Block[] = {0x41, 0x42};
  const Case cases[] = {
      {"read byte", Transaction::ReadByte(0xAA, 0x20), 2, 5, "--\n", "--\n", "\n"},
      {"read word", Transaction::ReadWord(0xAA, 0x8B), 2, 5, "----\n", "--", "--\n"},
      {"process call", Transaction::ProcessCall(0xAA, 0x1A, 0x12), 2, 5, "----\n", "--", "--\n"},
      {"receive byte", Transaction::ReceiveByte(0x19), 0, 0, "--\n", "--\n", "\n"},
      {"write word", Transaction::WriteWord(0xAA, 0x21, 0x00, 0x32), 2, 5, "", "", ""},
      {"send byte", Transaction::SendByte(0xAA, 0x15), 2, 5, "", "", ""},
      {"block write", Transaction::BlockWrite(0xAA, 0x99, Block), 2, 5, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.transaction.HeadAcknowledgements(), c.headAcknowledgements);
    EXPECT_EQ(c.transaction.TextHead(), c.textHead);
    EXPECT_EQ(c.transaction.DataPattern(), c.data);
    EXPECT_EQ(c.transaction.DataPattern(0, 1), c.firstByte);
    EXPECT_EQ(c.transaction.DataPattern(1, 1), c.secondByte);
  }

  // Acknowledgements: the first `compared` must be 'K', the rest any; never
  // more than the transaction has.
  const Transaction word = Transaction::WriteWord(0xAA, 0x21, 0x00, 0x32);
  struct Acknowledging {
    std::size_t count;
    std::size_t compared;
    const char* pattern;
  };
  for (const Acknowledging& a : {Acknowledging{4, 4, "KKKK"}, Acknowledging{4, 1, "K---"}, Acknowledging{2, 2, "KK"},
                                 Acknowledging{9, 9, "KKKK"}, Acknowledging{3, 5, "KKK"}, Acknowledging{0, 0, ""}}) {
    EXPECT_EQ(word.AcknowledgementPattern(a.count, a.compared), a.pattern) << a.count << ", " << a.compared;
  }
}

TEST(Transaction, ABlockWriteKeepsToTheLongestTheLineHolds) {
  const std::vector<std::uint8_t> many(100, 0x30);
  const Transaction t = Transaction::BlockWrite(0xAA, 0x99, many);
  EXPECT_EQ(t.Acknowledgements(), Transaction::MaxWritten + 1);
  EXPECT_EQ(t.Text().substr(5, 2), "20") << "the count is what was put on the line: 32 bytes";
}

TEST(ReplyLength, CountsAdapterCommandsOutsideTransactions) {
  struct Case {
    std::vector<AdapterCommand> sent;
    std::size_t expected;
  };
  const Case cases[] = {
      {{AdapterCommand::AlertLine}, 3},  // two digits and a line feed
      {{AdapterCommand::Greeting}, 12},  // "HI I2C vX.Y" and a line feed
      {{AdapterCommand::Greeting, AdapterCommand::AlertLine}, 15},
      {{AdapterCommand::EndLine, AdapterCommand::LineSetupG, AdapterCommand::LineSetupJ}, 0},  // answered with nothing
  };
  for (const Case& c : cases) {
    ReplyLength reply;
    std::string all;
    for (const AdapterCommand command : c.sent) {
      reply.Sent(command);
      all += CommandText(command);
    }
    EXPECT_EQ(reply.Expected(), c.expected) << all;
    EXPECT_FALSE(reply.OpenEnded()) << all;
  }
}

TEST(AdapterCommand, EachHasItsTextAndItsReply) {
  struct Case {
    AdapterCommand command;
    const char* text;
    const char* reply;
  };
  const Case cases[] = {
      {AdapterCommand::EndLine, "\n", ""},      {AdapterCommand::Greeting, "X5A\n", "HI I2C v---\n"},
      {AdapterCommand::AlertLine, "Q", "--\n"}, {AdapterCommand::LineSetupG, "G2", ""},
      {AdapterCommand::LineSetupJ, "J0A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CommandText(c.command), c.text);
    EXPECT_EQ(ReplyPattern(c.command), c.reply);
  }
}

TEST(ReplyLength, ABlockReadIsExpectedAsLongAsItsCommandsLastText) {
  ReplyLength reply;
  // At first the register's width; the line feed ends it, shorter or longer.
  reply.Sent(Transaction::BlockRead(0xAA, 0x99, 6));
  EXPECT_TRUE(reply.OpenEnded());
  EXPECT_EQ(reply.Expected(), 3u + 2 * 6 + 1);
  reply.Received("KKK41");
  EXPECT_EQ(reply.Expected(), 2u * 5 + 1);
  reply.Received("42\n");
  EXPECT_FALSE(reply.OpenEnded());
  EXPECT_EQ(reply.Expected(), 0u);

  // The next read of that command expects that length; another command its width.
  reply.Sent(Transaction::BlockRead(0xAA, 0x99, 6));
  EXPECT_EQ(reply.Expected(), 3u + 2 * 2 + 1);
  reply.Received("KKK" + std::string(20, '4'));  // longer this time
  EXPECT_TRUE(reply.OpenEnded());
  EXPECT_EQ(reply.Expected(), 0u);
  reply.Received("\n");
  reply.Sent(Transaction::BlockRead(0xAA, 0x9A, 4));
  EXPECT_EQ(reply.Expected(), 3u + 2 * 4 + 1);
  reply.Received("KKK\n");

  // A refused read brings the idle bus's bytes, never learned; a reply given
  // up before its line feed teaches nothing. Reset keeps what was learned.
  reply.Sent(Transaction::BlockRead(0xAA, 0x99, 6));
  reply.Received("KKN" + std::string(510, '-') + "\n");
  reply.Sent(Transaction::BlockRead(0xAA, 0x99, 6));
  reply.Received("KKK41");
  reply.Reset();
  reply.Sent(Transaction::BlockRead(0xAA, 0x99, 6));
  EXPECT_EQ(reply.Expected(), 3u + 2 * 10 + 1);
  reply.Sent(Transaction::BlockRead(0xAA, 0x9A, 4));
  EXPECT_EQ(reply.Expected(), 3u + 1) << "an empty text: the acknowledgements and the line feed";
}

TEST(ReplyLength, ArrivalsCountDownAndALineFeedEndsAnOpenBlock) {
  ReplyLength reply;
  reply.Sent(Transaction::ReadWord(0xAA, 0x8B));
  reply.Received("KKK12");
  EXPECT_EQ(reply.Expected(), 3u);
  reply.Received("34\nstray bytes");
  EXPECT_EQ(reply.Expected(), 0u) << "more than expected (stray bytes) never goes below zero";

  // Given up before its line feed, an open block read's guess is dropped:
  // the next transaction's reply comes after the rest of it.
  reply.Sent(Transaction::BlockRead(0xAA, 0x99, 6));
  reply.Received("KKK");
  reply.Sent(Transaction::ReadByte(0xAA, 0x20));
  EXPECT_FALSE(reply.OpenEnded());
  EXPECT_EQ(reply.Expected(), 6u);
  reply.Reset();
  EXPECT_EQ(reply.Expected(), 0u);
}

}  // namespace
