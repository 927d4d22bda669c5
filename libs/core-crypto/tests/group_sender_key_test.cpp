/*
 * Steps a SenderChain as a sender (next_message_key) and as a receiver (message_key_at, open_at),
 * and seals group messages under message keys. A chain is a chain key plus the iteration of the
 * next message key; taking a key replaces the chain key and moves the iteration past it, so an
 * earlier key cannot be asked for again. The tests also pin when a chain must not move: on a
 * target outside the catch-up window and on a message that fails to open.
 */
#include "core_crypto/group_sender_key.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

using namespace core_crypto::group_sender_key;

constexpr std::string_view kChainKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The iteration is only a label on the same starting key, so chain_at(5) treats kChainKey as the
// chain key of iteration 5.
SenderChain chain_at(uint32_t iteration) {
  return {base::Secret<32>(MUST(base::from_hex_fixed<32>(kChainKey))), iteration};
}

std::string hex(const MessageKey& key) { return base::to_hex(key.view()); }

// Message keys of the chain that starts at kChainKey, frozen from Python's HKDF-SHA256.
struct KeyCase {
  uint32_t iteration;
  std::string_view key;
};
const KeyCase kKeys[] = {
    {0, "f8eeefd56b494fbafb5d9e213ddc6d5293ef56a7f9f67cfa17b6096fedbf8231"},
    {1, "0b551b1278cafa9fdbddc078dc78cc36e079b8c78e173e6b6438f598c5e7bd9c"},
    {2, "5323a44d29d0ecd9785f8e4053acc412579ab948c49c6f18de39859cd1c99b23"},
    {10, "3f8fccd5be0b4b2a67c515ca2040d33b3a443843c6650e05e48e478e9e35e172"},
    {11, "2518d42a542559d5ca8fbb3bbca307479868a390f1b0300fe604f5379aececa9"},
};
// The chain key left after message keys 0 to 11 have been taken.
constexpr std::string_view kChainKeyAt12 =
    "f7b2ee2e222d329faa01d07b31436cb6d9b0bbf4efe506e56314f72689d9ee16";

TEST(GroupSenderChain, SenderStepsMatchKnownKeys) {
  auto chain = chain_at(0);
  for (uint32_t i = 0; i < 12; ++i) {
    auto [iteration, key] = chain.next_message_key();
    EXPECT_EQ(iteration, i);
    EXPECT_EQ(chain.iteration, i + 1);
    // Only 0, 1, 2, 10 and 11 are in the table; a wrong step in between would still change the
    // later keys and the final chain key.
    for (const auto& c : kKeys) {
      if (c.iteration == i) {
        EXPECT_EQ(hex(key), c.key) << i;
      }
    }
  }
  EXPECT_EQ(base::to_hex(chain.chain_key.view()), kChainKeyAt12);
}

TEST(GroupSenderChain, ReceiverCatchesUpToKnownKeys) {
  for (const auto& c : kKeys) {
    auto chain = chain_at(0);
    auto key = chain.message_key_at(c.iteration);
    ASSERT_TRUE(key) << c.iteration;
    EXPECT_EQ(hex(*key), c.key);
    EXPECT_EQ(chain.iteration, c.iteration + 1);
  }
  // One jump to 11 must end in the same state as twelve single steps.
  auto chain = chain_at(0);
  ASSERT_TRUE(chain.message_key_at(11));
  EXPECT_EQ(base::to_hex(chain.chain_key.view()), kChainKeyAt12);
}

TEST(GroupSenderChain, SenderAndReceiverCopiesAgree) {
  auto sender = SenderChain::generate();
  EXPECT_EQ(sender.iteration, 0u);
  // Cloned before the first step, so both copies start at iteration 0.
  auto receiver = sender.clone();
  auto [iteration, key] = sender.next_message_key();
  EXPECT_EQ(iteration, 0u);
  auto received = receiver.message_key_at(0);
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == key);
  EXPECT_EQ(sender.iteration, 1u);
  EXPECT_EQ(receiver.iteration, 1u);
  EXPECT_FALSE(SenderChain::generate().chain_key == sender.chain_key);
}

TEST(GroupSenderChain, CatchUpWindow) {
  struct Case {
    uint32_t start, target;
    bool accepted;
  };
  // From 5 the window runs from 5 to 5 + kMaxCatchUp, both included. Without the limit the last
  // row would ask for more than four billion derivations.
  const Case kCases[] = {
      {5, 5, true},  {5, 5 + kMaxCatchUp, true}, {5, 5 + kMaxCatchUp + 1, false}, {5, 4, false},
      {5, 0, false}, {0, UINT32_MAX, false},
  };
  for (const auto& c : kCases) {
    auto chain = chain_at(c.start);
    auto key = chain.message_key_at(c.target);
    EXPECT_EQ(key.has_value(), c.accepted) << c.start << " -> " << c.target;
    if (c.accepted) {
      EXPECT_EQ(chain.iteration, c.target + 1);
    } else {
      // A refusal leaves both fields as they were, so the receiver can still open the genuine next
      // message.
      EXPECT_EQ(chain.iteration, c.start);
      EXPECT_EQ(base::to_hex(chain.chain_key.view()), kChainKey);
    }
  }
}

TEST(GroupSeal, OpensMessageSealedByAnIndependentImplementation) {
  // Frozen from Python: XChaCha20-Poly1305 under the message key of iteration 3, nonce 64..7b.
  auto sealed = MUST(base::from_hex(
      "6465666768696a6b6c6d6e6f707172737475767778797a7b5c2df5783daed62d414e44e8c0e90a109d98f4bb"
      "d15d6f0699e7a0"));
  auto chain = chain_at(0);
  // Steps over iterations 0 to 2 and opens with key 3, which leaves the chain at 4.
  auto plaintext = chain.open_at(3, sealed);
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(base::as_text(*plaintext), "group hello");
  EXPECT_EQ(chain.iteration, 4u);
}

TEST(GroupSeal, RoundTripAndRefusals) {
  auto key = MUST(base::from_hex_fixed<32>(kKeys[0].key));
  auto sealed = seal_group(key, {});
  // An empty message is just the 24-byte nonce and the 16-byte tag.
  EXPECT_EQ(sealed.size(), 40u);
  EXPECT_EQ(open_group(key, sealed), base::Bytes{});
  auto message = seal_group(key, base::as_bytes("members only"));
  for (size_t i = 0; i < message.size(); ++i) {
    auto damaged = message;
    damaged[i] ^= 0x80;
    EXPECT_FALSE(open_group(key, damaged)) << "byte " << i;
  }
  EXPECT_FALSE(open_group(key, base::Bytes(23, 0)));
  auto wrong = key;
  wrong[31] ^= 1;
  EXPECT_FALSE(open_group(wrong, sealed));
}

TEST(GroupSeal, ForgedMessageDoesNotMoveTheReceiverChain) {
  auto sender = chain_at(0);
  auto receiver = chain_at(0);
  auto [first_iteration, first_key] = sender.next_message_key();
  auto first = seal_group(first_key.view(), base::as_bytes("first"));

  // A forger names an iteration far ahead; the chain must stay where it was.
  auto forged = first;
  forged.back() ^= 1;
  // kMaxCatchUp counted from 0 is still inside the window, so it is the failed tag that refuses
  // this one. The chain may therefore take its new state only after the message has opened.
  EXPECT_FALSE(receiver.open_at(kMaxCatchUp, forged));
  EXPECT_FALSE(receiver.open_at(first_iteration, forged));
  EXPECT_EQ(receiver.iteration, 0u);
  EXPECT_EQ(base::to_hex(receiver.chain_key.view()), kChainKey);

  // A genuine message under a wrong iteration does not open and moves nothing either.
  EXPECT_FALSE(receiver.open_at(1, first));
  EXPECT_EQ(receiver.iteration, 0u);

  auto opened = receiver.open_at(first_iteration, first);
  ASSERT_TRUE(opened);
  EXPECT_EQ(base::as_text(*opened), "first");
  EXPECT_EQ(receiver.iteration, 1u);
  EXPECT_FALSE(receiver.open_at(first_iteration, first));  // its key is gone
}

}  // namespace
