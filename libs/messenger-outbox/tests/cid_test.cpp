/*
 * Pins the message id to fixed known answers, then checks that a change in a field, or in where
 * one text ends and the next begins, changes the id. The last test covers the hex text form of a
 * 32-byte id.
 */
#include "messenger_outbox/cid.h"

#include <gtest/gtest.h>

namespace messenger_outbox {
namespace {

// Expected ids from b3sum over the 55-byte and 126-byte inputs written out by hand.
TEST(ComputeCid, KnownAnswers) {
  EXPECT_EQ(compute_cid(MessageInput{}),
            "a072b223704dc26f44c3b07e98b8e1fda3ec48a70c23d13405b17b2d52157fa0");

  MessageInput letter;
  letter.conversation_id = std::string(64, 'a');
  letter.secondary_id = "s\u00e9c";
  // The eight counter bytes all differ, as do the bytes of `extra`, so a change of byte order
  // shows up in the id.
  letter.counter = 0x0102030405060708;
  for (size_t i = 0; i < letter.extra.size(); ++i) letter.extra[i] = uint8_t(i);
  letter.body = base::to_bytes("hello");
  EXPECT_EQ(compute_cid(letter),
            "a0d495954503e21dc7aafdb19f4bb5d9aee7016cefcce8cc3e49f849023a5133");
}

TEST(ComputeCid, EveryFieldCounts) {
  MessageInput base_letter;
  base_letter.conversation_id = "conv";
  base_letter.body = base::to_bytes("body");
  std::string base_cid = compute_cid(base_letter);

  // Moving a byte across the separator between the texts gives another id.
  MessageInput shifted = base_letter;
  shifted.conversation_id = "con";
  shifted.secondary_id = "v";
  MessageInput counted = base_letter;
  counted.counter = 1;
  MessageInput extra = base_letter;
  extra.extra[15] = 1;
  MessageInput body = base_letter;
  // Even a trailing zero byte belongs to the body and must change the id.
  body.body.push_back(0);
  for (const auto* other : {&shifted, &counted, &extra, &body}) {
    EXPECT_NE(compute_cid(*other), base_cid);
  }
  EXPECT_EQ(compute_cid(base_letter), base_cid);
}

TEST(OpaqueId, IsLowerCaseHex) {
  std::array<uint8_t, 32> hash{};
  // 0xAB must come out in lower case, and 0x0F must keep its leading zero. The 30 zero bytes
  // between them give 60 digits.
  hash[0] = 0xAB;
  hash[31] = 0x0F;
  EXPECT_EQ(OpaqueId::from_keyed_blinding(hash).text(), "ab" + std::string(60, '0') + "0f");
}

}  // namespace
}  // namespace messenger_outbox
