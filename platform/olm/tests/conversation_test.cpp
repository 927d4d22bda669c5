// Alice and Bob talking through sessions of both configurations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/json_tree.h"
#include "olm/account.h"
#include "test_support.h"

namespace {

using olm::Error;
using olm::MessageType;
using olm::OlmMessage;
using olm::SessionConfig;
using olm_test::error_of;

using olm_test::text;

olm::Curve25519PublicKey fresh_one_time_key(olm::Account& account) {
  account.generate_one_time_keys(1);
  auto key = account.unpublished_one_time_keys().back().key;
  account.mark_keys_as_published();
  return key;
}

// A message with one byte changed, read back in the same type.
OlmMessage altered(const OlmMessage& message, size_t offset_from_end) {
  base::Bytes bytes = message.bytes();
  bytes[bytes.size() - 1 - offset_from_end] ^= 0x01;
  return MUST(OlmMessage::from_parts(message.type(), bytes));
}

class OlmConversation : public testing::TestWithParam<SessionConfig> {
 protected:
  OlmConversation()
      : alice_(olm::Account::create()),
        bob_(olm::Account::create()),
        alice_session_(MUST(alice_.create_outbound_session(
            bob_.curve25519_key(), fresh_one_time_key(bob_), GetParam()))) {}

  // Alice's first message opens Bob's session.
  olm::Session open_bob(std::string_view plaintext = "hello") {
    const OlmMessage first = MUST(alice_session_.encrypt(base::as_bytes(plaintext)));
    auto inbound = MUST(bob_.create_inbound_session(*first.pre_key(), GetParam()));
    EXPECT_EQ(text(inbound.plaintext), plaintext);
    return std::move(inbound.session);
  }

  std::vector<OlmMessage> send(olm::Session& from, int count, const std::string& prefix) {
    std::vector<OlmMessage> out;
    for (int i = 0; i < count; ++i)
      out.push_back(MUST(from.encrypt(base::as_bytes(prefix + std::to_string(i)))));
    return out;
  }

  olm::Account alice_;
  olm::Account bob_;
  olm::Session alice_session_;
};

INSTANTIATE_TEST_SUITE_P(Configs, OlmConversation,
                         testing::Values(SessionConfig::Version1, SessionConfig::Version2),
                         [](const auto& info) {
                           return "Version" + std::to_string(int(info.param));
                         });

TEST_P(OlmConversation, PreKeyMessagesUntilTheFirstReplyThenNormalMessages) {
  EXPECT_FALSE(alice_session_.has_received_message());
  olm::Session bob = open_bob();
  EXPECT_TRUE(bob.has_received_message());
  EXPECT_EQ(bob.session_id(), alice_session_.session_id());
  EXPECT_EQ(bob.config(), GetParam());

  const OlmMessage still_pre_key = MUST(alice_session_.encrypt(base::as_bytes("before reply")));
  EXPECT_EQ(still_pre_key.type(), MessageType::PreKey);
  EXPECT_EQ(still_pre_key.pre_key()->session_id(), bob.session_id());
  EXPECT_TRUE(bob.matches(*still_pre_key.pre_key()));
  EXPECT_EQ(text(MUST(bob.decrypt(still_pre_key))), "before reply");

  const OlmMessage reply = MUST(bob.encrypt(base::as_bytes("reply")));
  EXPECT_EQ(reply.type(), MessageType::Normal);
  EXPECT_EQ(text(MUST(alice_session_.decrypt(reply))), "reply");
  EXPECT_TRUE(alice_session_.has_received_message());

  // Having heard back, Alice answers with a new ratchet key (bytes 3 to 34 of a message).
  const OlmMessage answer = MUST(alice_session_.encrypt(base::as_bytes("answer")));
  const auto ratchet_key = [](const base::Bytes& bytes) {
    return base::Bytes(bytes.begin() + 3, bytes.begin() + 35);
  };
  EXPECT_NE(ratchet_key(answer.bytes()), ratchet_key(still_pre_key.pre_key()->message().bytes()));
  EXPECT_NE(ratchet_key(answer.bytes()), ratchet_key(reply.bytes()));
  EXPECT_EQ(text(MUST(bob.decrypt(answer))), "answer");

  // Several ratchet steps back and forth, including an empty plaintext.
  for (int round = 0; round < 4; ++round) {
    const OlmMessage from_alice = MUST(alice_session_.encrypt({}));
    EXPECT_EQ(from_alice.type(), MessageType::Normal);
    EXPECT_EQ(MUST(bob.decrypt(from_alice)).size(), 0u);
    EXPECT_EQ(text(MUST(alice_session_.decrypt(MUST(bob.encrypt(base::as_bytes("r")))))), "r");
  }
}

TEST_P(OlmConversation, MessageLengthFollowsTheConfiguration) {
  olm::Session bob = open_bob();
  const OlmMessage reply = MUST(bob.encrypt(base::as_bytes("0123456789abcde")));
  // Version, ratchet key field (34), index field (2), ciphertext field (18), code.
  EXPECT_EQ(reply.bytes().size(), 1 + 34 + 2 + 18 + olm::mac_size(GetParam()));
  EXPECT_EQ(olm::mac_size(GetParam()), GetParam() == SessionConfig::Version1 ? 8u : 32u);
}

TEST_P(OlmConversation, OutOfOrderDeliveryAcrossChains) {
  olm::Session bob = open_bob();
  auto replies = send(bob, 4, "bob ");
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[2]))), "bob 2");
  auto answers = send(alice_session_, 3, "alice ");  // a new chain from Alice
  EXPECT_EQ(text(MUST(bob.decrypt(answers[1]))), "alice 1");
  // Late messages of Bob's earlier chain and of Alice's current one still open.
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[0]))), "bob 0");
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[3]))), "bob 3");
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[1]))), "bob 1");
  EXPECT_EQ(text(MUST(bob.decrypt(answers[2]))), "alice 2");
  EXPECT_EQ(text(MUST(bob.decrypt(answers[0]))), "alice 0");
}

TEST_P(OlmConversation, ReplayIsRefused) {
  olm::Session bob = open_bob();
  const OlmMessage reply = MUST(bob.encrypt(base::as_bytes("once")));
  ASSERT_TRUE(alice_session_.decrypt(reply).has_value());
  EXPECT_EQ(error_of(alice_session_.decrypt(reply)), Error::MessageKeyMissing);
  // A skipped key is spent on use too.
  auto replies = send(bob, 2, "r");
  ASSERT_TRUE(alice_session_.decrypt(replies[1]).has_value());
  ASSERT_TRUE(alice_session_.decrypt(replies[0]).has_value());
  EXPECT_EQ(error_of(alice_session_.decrypt(replies[0])), Error::MessageKeyMissing);
}

TEST_P(OlmConversation, SkippedKeysAreCappedOldestFirst) {
  olm::Session bob = open_bob();
  auto replies = send(bob, int(olm::kMaxSkippedMessageKeys) + 2, "r");
  // Opening the last keeps the keys of the 40 messages just before it only.
  ASSERT_TRUE(alice_session_.decrypt(replies.back()).has_value());
  EXPECT_EQ(error_of(alice_session_.decrypt(replies[0])), Error::MessageKeyMissing);
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[1]))), "r1");
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[40]))), "r40");
}

TEST_P(OlmConversation, GapBeyondTheLimitIsRefusedAndTheLimitItselfOpens) {
  olm::Session bob = open_bob();
  auto replies = send(bob, int(olm::kMaxMessageGap) + 2, "r");
  // A new chain: index 2001 is too far, 2000 is the last that opens.
  EXPECT_EQ(error_of(alice_session_.decrypt(replies[olm::kMaxMessageGap + 1])),
            Error::MessageGapTooLarge);
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[olm::kMaxMessageGap]))), "r2000");
  EXPECT_EQ(text(MUST(alice_session_.decrypt(replies[olm::kMaxMessageGap + 1]))), "r2001");

  // Within a known chain the gap counts from the chain's position.
  auto more = send(bob, int(olm::kMaxMessageGap) + 2, "m");
  EXPECT_EQ(error_of(alice_session_.decrypt(more.back())), Error::MessageGapTooLarge);
  EXPECT_EQ(text(MUST(alice_session_.decrypt(more[olm::kMaxMessageGap]))),
            "m" + std::to_string(olm::kMaxMessageGap));
}

TEST_P(OlmConversation, TamperedMessagesAreRefusedAndLeaveTheSessionUsable) {
  olm::Session bob = open_bob();
  const OlmMessage reply = MUST(bob.encrypt(base::as_bytes("intact")));
  const size_t mac = olm::mac_size(GetParam());
  // The last byte of the code, its first byte, and the last ciphertext byte.
  for (size_t offset : {size_t(0), mac - 1, mac}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(error_of(alice_session_.decrypt(altered(reply, offset))), Error::BadMac);
  }
  // A message cut short by one byte of its code.
  base::Bytes truncated = reply.bytes();
  truncated.pop_back();
  EXPECT_FALSE(alice_session_.decrypt(MUST(OlmMessage::from_parts(MessageType::Normal, truncated)))
                   .has_value());
  EXPECT_EQ(text(MUST(alice_session_.decrypt(reply))), "intact");

  // A tampered first message opens nothing and consumes no key.
  const OlmMessage second = MUST(alice_session_.encrypt(base::as_bytes("next")));
  EXPECT_EQ(error_of(bob.decrypt(altered(second, 0))), Error::BadMac);
  EXPECT_EQ(text(MUST(bob.decrypt(second))), "next");
}

TEST_P(OlmConversation, CodeOfTheOtherConfigurationIsRefused) {
  olm::Session bob = open_bob();
  base::Bytes bytes = MUST(bob.encrypt(base::as_bytes("x"))).bytes();
  if (GetParam() == SessionConfig::Version2) {
    bytes.resize(bytes.size() - 24);  // as if truncated to 8 bytes
  } else {
    bytes.insert(bytes.end(), 24, 0);  // as if the full 32 bytes
  }
  EXPECT_FALSE(
      alice_session_.decrypt(MUST(OlmMessage::from_parts(MessageType::Normal, bytes))).has_value());
}

TEST_P(OlmConversation, MessagesOfAnotherSessionAreRefused) {
  olm::Session bob = open_bob();
  olm::Account carol = olm::Account::create();
  auto carol_session = MUST(
      carol.create_outbound_session(bob_.curve25519_key(), fresh_one_time_key(bob_), GetParam()));
  const OlmMessage from_carol = MUST(carol_session.encrypt(base::as_bytes("carol")));
  EXPECT_FALSE(bob.matches(*from_carol.pre_key()));
  EXPECT_EQ(error_of(bob.decrypt(from_carol)), Error::SessionMismatch);
  // The inner normal message alone: an unknown ratchet key that Bob cannot answer yet.
  EXPECT_EQ(error_of(bob.decrypt(from_carol.pre_key()->message())), Error::UnknownRatchetKey);

  // Once Bob has a ratchet of his own, a foreign chain fails on its code.
  MUST(bob.encrypt(base::as_bytes("ratchet")));
  EXPECT_EQ(error_of(bob.decrypt(from_carol.pre_key()->message())), Error::BadMac);
}

TEST_P(OlmConversation, OneTimeKeyIsConsumedButFallbackKeysStay) {
  const OlmMessage first = MUST(alice_session_.encrypt(base::as_bytes("hello")));
  ASSERT_TRUE(bob_.create_inbound_session(*first.pre_key(), GetParam()).has_value());
  EXPECT_EQ(error_of(bob_.create_inbound_session(*first.pre_key(), GetParam())),
            Error::MissingOneTimeKey);

  bob_.generate_fallback_key();
  const auto fallback = bob_.unpublished_fallback_key()->key;
  auto to_fallback =
      MUST(alice_.create_outbound_session(bob_.curve25519_key(), fallback, GetParam()));
  const OlmMessage on_fallback = MUST(to_fallback.encrypt(base::as_bytes("fb")));
  ASSERT_TRUE(bob_.create_inbound_session(*on_fallback.pre_key(), GetParam()).has_value());
  // Still usable after a rotation, until the previous key is forgotten.
  bob_.generate_fallback_key();
  EXPECT_EQ(text(MUST(bob_.create_inbound_session(*on_fallback.pre_key(), GetParam())).plaintext),
            "fb");
  EXPECT_TRUE(bob_.forget_old_fallback_key());
  EXPECT_EQ(error_of(bob_.create_inbound_session(*on_fallback.pre_key(), GetParam())),
            Error::MissingOneTimeKey);
  EXPECT_FALSE(bob_.forget_old_fallback_key());
}

TEST_P(OlmConversation, InboundChecksTheExpectedSenderAndKeepsTheKeyOnFailure) {
  const OlmMessage first = MUST(alice_session_.encrypt(base::as_bytes("hello")));
  const olm::Account other = olm::Account::create();
  EXPECT_EQ(
      error_of(bob_.create_inbound_session(*first.pre_key(), GetParam(), other.curve25519_key())),
      Error::IdentityKeyMismatch);
  EXPECT_EQ(error_of(bob_.create_inbound_session(*altered(first, 0).pre_key(), GetParam())),
            Error::BadMac);
  auto inbound =
      MUST(bob_.create_inbound_session(*first.pre_key(), GetParam(), alice_.curve25519_key()));
  EXPECT_EQ(text(inbound.plaintext), "hello");
}

TEST_P(OlmConversation, OldReceivingChainsAreDroppedBeyondTheLimit) {
  olm::Session bob = open_bob();
  // Opening the last of three keeps two skipped keys of this first chain.
  auto first_chain = send(bob, 3, "c");
  ASSERT_TRUE(alice_session_.decrypt(first_chain[2]).has_value());
  // Each round gives Alice one more receiving chain.
  for (size_t round = 0; round < olm::kMaxReceivingChains; ++round) {
    ASSERT_TRUE(bob.decrypt(MUST(alice_session_.encrypt(base::as_bytes("a")))).has_value());
    ASSERT_TRUE(alice_session_.decrypt(MUST(bob.encrypt(base::as_bytes("b")))).has_value());
  }
  // The first chain is gone with its skipped keys; its message reads as a new ratchet step
  // that Alice cannot answer.
  const base::testing::JsonTree pickle(base::as_text(alice_session_.pickle().view()));
  EXPECT_EQ(pickle.size("/receiving_chains/chains"), olm::kMaxReceivingChains);
  EXPECT_EQ(pickle.size("/receiving_chains/skipped_message_keys"), 0u);
  EXPECT_EQ(error_of(alice_session_.decrypt(first_chain[0])), Error::UnknownRatchetKey);
}

TEST_P(OlmConversation, ChainsStopBeforeTheirIndexWraps) {
  olm::Session bob = open_bob();
  MUST(alice_session_.decrypt(MUST(bob.encrypt(base::as_bytes("start")))));
  // Move both ends of Bob's chain to the second-last index.
  base::testing::JsonTree bob_tree(base::as_text(bob.pickle().view()));
  base::testing::JsonTree alice_tree(base::as_text(alice_session_.pickle().view()));
  bob_tree.set("/sending_ratchet/chain/chain_index", std::to_string(UINT32_MAX - 1));
  alice_tree.set("/receiving_chains/chains/0/chain_index", std::to_string(UINT32_MAX - 1));
  bob = MUST(olm::Session::from_pickle(base::as_bytes(bob_tree.dump())));
  auto alice = MUST(olm::Session::from_pickle(base::as_bytes(alice_tree.dump())));

  const OlmMessage last = MUST(bob.encrypt(base::as_bytes("last")));
  EXPECT_EQ(error_of(bob.encrypt(base::as_bytes("one more"))), Error::ChainExhausted);
  // The same bytes with the index field (after version and ratchet key) set to the last one.
  base::Bytes forged(last.bytes().begin(), last.bytes().begin() + 35);
  base::append(forged, std::initializer_list<uint8_t>{0x10, 0xff, 0xff, 0xff, 0xff, 0x0f});
  forged.insert(forged.end(), last.bytes().begin() + 35 + 6, last.bytes().end());
  EXPECT_EQ(error_of(alice.decrypt(MUST(OlmMessage::from_parts(MessageType::Normal, forged)))),
            Error::ChainExhausted);
  EXPECT_EQ(text(MUST(alice.decrypt(last))), "last");
}

TEST_P(OlmConversation, WeakKeysAreRefused) {
  const auto zero = MUST(olm::Curve25519PublicKey::from_bytes(base::Bytes(32, 0)));
  EXPECT_EQ(error_of(alice_.create_outbound_session(zero, zero, GetParam())),
            Error::NonContributoryKey);
  EXPECT_EQ(error_of(alice_.create_outbound_session(bob_.curve25519_key(), zero, GetParam())),
            Error::NonContributoryKey);

  // A peer may send a low-order ratchet key under a valid code; answering it must fail.
  olm::Session bob = open_bob();
  base::testing::JsonTree tree(base::as_text(bob.pickle().view()));
  tree.set_string("/receiving_chains/chains/0/ratchet_key", zero.to_base64());
  auto weak = MUST(olm::Session::from_pickle(base::as_bytes(tree.dump())));
  EXPECT_EQ(error_of(weak.encrypt(base::as_bytes("x"))), Error::NonContributoryKey);
}

}  // namespace
