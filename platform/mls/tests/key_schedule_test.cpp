// The key schedule, the secret tree and the sender-data keys against the official key-schedule and
// secret-tree vectors, and the ratchet's limits.
#include "mls/key_schedule.h"

#include <gtest/gtest.h>

#include "mls/secret_tree.h"
#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

// Every epoch starts from the init secret computed in the one before, as in a real group. A wrong
// init secret therefore also breaks the later epochs of its vector, so the first failing epoch
// number is the one to look at.
TEST(MlsKeySchedule, OfficialEpochChains) {
  for (const auto& v : testing::load_vectors("key-schedule.json")) {
    auto init_secret = hex(v["initial_init_secret"]);
    uint64_t epoch = 0;
    for (const auto& e : v["epochs"]) {
      SCOPED_TRACE(epoch);
      GroupContext context;
      context.group_id = hex(v["group_id"]);
      // The context takes the value before the increment, so the first epoch is 0, the same number
      // the trace above shows.
      context.epoch = epoch++;
      context.tree_hash = hex(e["tree_hash"]);
      context.confirmed_transcript_hash = hex(e["confirmed_transcript_hash"]);
      // These bytes are compared with the vector, decoded back, and then fed into both derivations
      // below.
      auto encoded = context.encoded();
      EXPECT_EQ(hex_of(encoded), e["group_context"].get<std::string>());
      Reader r(encoded);
      EXPECT_EQ(MUST(GroupContext::decode(r)), context);

      auto joiner = joiner_secret(init_secret, hex(e["commit_secret"]), encoded);
      auto s = epoch_secrets(joiner.view(), hex(e["psk_secret"]), encoded);
      // Each name is both the key in the vector's JSON and the label shown on failure. The
      // pointers refer into `s`, which lives until the end of this epoch's iteration.
      const std::pair<const base::SecretBytes*, const char*> outputs[] = {
          {&s.joiner_secret, "joiner_secret"},
          {&s.welcome_secret, "welcome_secret"},
          {&s.init_secret, "init_secret"},
          {&s.sender_data_secret, "sender_data_secret"},
          {&s.encryption_secret, "encryption_secret"},
          {&s.exporter_secret, "exporter_secret"},
          {&s.epoch_authenticator, "epoch_authenticator"},
          {&s.external_secret, "external_secret"},
          {&s.confirmation_key, "confirmation_key"},
          {&s.membership_key, "membership_key"},
          {&s.resumption_psk, "resumption_psk"},
      };
      for (const auto& [secret, name] : outputs) {
        EXPECT_EQ(hex_of(secret->view()), e[name].get<std::string>()) << name;
      }
      // The external secret is the seed of a key pair, of which the vector gives only the public
      // half.
      EXPECT_EQ(hex_of(derive_hpke_key_pair(s.external_secret.view()).public_key),
                e["external_pub"].get<std::string>());
      const auto& x = e["exporter"];
      EXPECT_EQ(hex_of(export_secret(s.exporter_secret.view(), x["label"].get<std::string>(),
                                     hex(x["context"]), x["length"].get<uint16_t>())
                           .view()),
                x["secret"].get<std::string>());
      // Copied out because `s` is gone when the next iteration starts. Only the init secret passes
      // from one epoch to the next.
      init_secret = base::Bytes(s.init_secret.view().begin(), s.init_secret.view().end());
    }
  }
}

TEST(MlsSecretTree, OfficialVectors) {
  for (const auto& v : testing::load_vectors("secret-tree.json")) {
    const auto& sd = v["sender_data"];
    // The key and nonce that hide the sender depend on the message's ciphertext as well as on the
    // epoch's secret, so the vector supplies both inputs.
    EXPECT_EQ(hex_of(sender_data_key(hex(sd["sender_data_secret"]), hex(sd["ciphertext"])).view()),
              sd["key"].get<std::string>());
    EXPECT_EQ(
        hex_of(sender_data_nonce(hex(sd["sender_data_secret"]), hex(sd["ciphertext"])).view()),
        sd["nonce"].get<std::string>());

    const uint32_t leaves = uint32_t(v["leaves"].size());
    // One tree serves all the leaves and generations of a vector. Keys are handed out once, so the
    // entries of a leaf are asked for in the order listed.
    SecretTree tree(hex(v["encryption_secret"]), leaves);
    for (uint32_t leaf = 0; leaf < leaves; ++leaf) {
      for (const auto& g : v["leaves"][leaf]) {
        SCOPED_TRACE(leaf);
        const uint32_t generation = g["generation"].get<uint32_t>();
        // The two ratchets of a leaf advance separately, so taking the handshake key does not use
        // up the application key of the same generation.
        auto hs = MUST(tree.key_for(leaf, RatchetKind::Handshake, generation));
        auto app = MUST(tree.key_for(leaf, RatchetKind::Application, generation));
        EXPECT_EQ(hex_of(hs.key.view()), g["handshake_key"].get<std::string>());
        EXPECT_EQ(hex_of(hs.nonce.view()), g["handshake_nonce"].get<std::string>());
        EXPECT_EQ(hex_of(app.key.view()), g["application_key"].get<std::string>());
        EXPECT_EQ(hex_of(app.nonce.view()), g["application_nonce"].get<std::string>());
      }
    }
  }
}

// Two trees from the same secret stand for the two ends. The sender draws generations 0 to 11 of
// leaf 2 in order, and the receiver asks for some of them out of order.
TEST(MlsSecretTree, SenderAndReceiverAgreeAndKeysAreUsedOnce) {
  const auto secret = hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
  SecretTree sender(secret, 4), receiver(secret, 4);
  std::vector<MessageKey> sent;
  for (int i = 0; i < 12; ++i) sent.push_back(MUST(sender.next_key(2, RatchetKind::Application)));
  EXPECT_EQ(sent[11].generation, 11u);

  // An empty `error` means that the key must be handed out. The steps depend on each other, since
  // each one moves the receiver's ratchet or uses up a key.
  struct Step {
    uint32_t generation;
    std::optional<Error> error;
  };
  // Out of order within the window of 5 below the newest; replays and older ones refused.
  const Step steps[] = {
      {3, std::nullopt},
      {3, Error::GenerationConsumed},
      {1, std::nullopt},
      {10, std::nullopt},
      {4, Error::GenerationConsumed},
      {5, std::nullopt},
      {9, std::nullopt},
      {11, std::nullopt},
      {11, Error::GenerationConsumed},
      {0, Error::GenerationConsumed},
  };
  // After 3, the skipped 0 to 2 are kept, so 1 still works. Taking 10 leaves only 5 to 9
  // available: 4 is refused, while 5 and 9 work. After 11 the oldest possible is 6, so 0 is long
  // gone.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.generation);
    auto key = receiver.key_for(2, RatchetKind::Application, step.generation);
    if (step.error) {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error(), *step.error);
    } else {
      ASSERT_TRUE(key.has_value());
      // `sent` can be indexed by generation because the sender started at 0 and skipped none.
      EXPECT_TRUE(key->key == sent[step.generation].key);
      EXPECT_TRUE(key->nonce == sent[step.generation].nonce);
    }
  }
  // The handshake ratchet of the same leaf is separate, and so is every other leaf.
  EXPECT_FALSE(MUST(receiver.key_for(2, RatchetKind::Handshake, 0)).key == sent[0].key);
  // A tree of four leaves has indices 0 to 3, so 4 is the first one outside.
  EXPECT_EQ(receiver.key_for(4, RatchetKind::Application, 0).error(), Error::InvalidLeafIndex);
}

// The limit of 1,000 counts from the next unused generation. From 0, 1000 passes and 1001 does
// not; the next is then 1001, so 2001 passes and 2002 does not. Each refusal comes first, showing
// that it leaves the ratchet where it was.
TEST(MlsSecretTree, ForwardDistanceIsBounded) {
  const auto secret = hex("1f165574c90426eab7f9e0b08e478fbab5d31cd5695187a22647cb6846d9590f");
  SecretTree tree(secret, 2);
  EXPECT_EQ(tree.key_for(1, RatchetKind::Handshake, 1001).error(), Error::GenerationTooFar);
  EXPECT_TRUE(tree.key_for(1, RatchetKind::Handshake, 1000).has_value());
  EXPECT_EQ(tree.key_for(1, RatchetKind::Handshake, 2002).error(), Error::GenerationTooFar);
  EXPECT_TRUE(tree.key_for(1, RatchetKind::Handshake, 2001).has_value());
  // Here no skipped keys are kept and at most 3 generations may be skipped. Asking for 3 at once
  // is just allowed, and generation 2, passed over on the way, is then already gone.
  SecretTree strict(secret, 2, RatchetLimits{0, 3});
  EXPECT_TRUE(strict.key_for(0, RatchetKind::Application, 3).has_value());
  EXPECT_EQ(strict.key_for(0, RatchetKind::Application, 2).error(), Error::GenerationConsumed);
}

}  // namespace
}  // namespace mls
