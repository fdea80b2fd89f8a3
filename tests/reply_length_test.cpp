// The reply length the link expects for what it sent: one acknowledgement per
// byte on the bus, two digits per byte read and a line feed for reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ReplyLength.h"

namespace {

TEST(ReplyLength, CountsEveryReplyCharacterOfEachCommand) {
  struct Case {
    std::vector<const char*> pieces;
    std::size_t expected;
    bool openEnded;
  };
  const Case cases[] = {
      {{"SAA20SAB01P"}, 3 + 2 + 1, false},                       // byte read
      {{"SAA8BSAB02P"}, 3 + 4 + 1, false},                       // word read
      {{"SAA99SAB00P"}, 3 + 1, true},                            // block read: as many digits as the device sends
      {{"SAA1A0112SAB02P"}, 5 + 4 + 1, false},                   // process call
      {{"SAA0180P"}, 3, false},                                  // byte write: acknowledgements only
      {{"SAA210032P"}, 4, false},                                // word write
      {{"SAA15P"}, 2, false},                                    // send byte
      {{"SAAD5", "0", "2", "4", "1", "4", "2", "P"}, 5, false},  // a block write in pieces
      {{"S1901P"}, 1 + 2 + 1, false},                            // the alert response address
      {{"Q"}, 3, false},
      {{"X5A\n"}, 12, false},           // the greeting
      {{"\n", "G2", "J0A"}, 0, false},  // answered with nothing
      {{"\n", "S1901P"}, 4, false},
  };
  for (const Case& c : cases) {
    ReplyLength reply;
    std::string all;
    for (const char* piece : c.pieces) {
      reply.Sent(piece);
      all += piece;
    }
    EXPECT_EQ(reply.Expected(), c.expected) << all;
    EXPECT_EQ(reply.OpenEnded(), c.openEnded) << all;
  }
}

TEST(ReplyLength, ArrivalsCountDownAndANewTransactionEndsAnOpenBlock) {
  ReplyLength reply;
  reply.Sent("SAA8BSAB02P");
  reply.Received(5);
  EXPECT_EQ(reply.Expected(), 3u);
  reply.Received(10);
  EXPECT_EQ(reply.Expected(), 0u) << "more than expected (stray bytes) never goes below zero";

  reply.Sent("SAA99SAB00P");
  EXPECT_TRUE(reply.OpenEnded());
  reply.Received(4);
  reply.Sent("SAA20SAB01P");
  EXPECT_FALSE(reply.OpenEnded());
  EXPECT_EQ(reply.Expected(), 6u);
  reply.Reset();
  EXPECT_EQ(reply.Expected(), 0u);
}

}  // namespace
