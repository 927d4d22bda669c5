// The publication rule on a real profile database: rotation and retirement of the signed
// prekey by proven height, the one-time refill threshold, the replacement generation and the
// declared validity, and the local record each build leaves.
#include "messenger_app/messaging/publication_rule.h"

#include <gtest/gtest.h>

#include <limits>

#include "messenger_app/messaging/bundle_replacement.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using messenger_crypto::DeviceIdentity;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kMailbox = "mb-0123456789abcdef";

struct Built {
  std::string signed_key;
  size_t one_time = 0;
  uint32_t generation = 0;
  uint64_t valid_until = 0;
  base::Bytes header;
};

class RuleProfile {
 public:
  RuleProfile() : db_(scratch_db(dir_)) {}
  messenger_store::EncryptedDb& db() { return db_; }

  DeviceIdentity stored_account() {
    std::optional<messenger_store::CryptoIdentity> row =
        MUST(messenger_store::get_crypto_identity(db_, kPrimarySlot));
    if (!row) return DeviceIdentity::create();
    return MUST(DeviceIdentity::deserialize(row->private_blob.view()));
  }
  // An account that holds `count` one-time keys before its first publication.
  void hold_one_time_keys(size_t count) {
    DeviceIdentity account = DeviceIdentity::create();
    account.generate_one_time_prekeys(count);
    MUST(store_own_account(db_, kPrimarySlot, account));
  }
  Built build_at(std::optional<uint64_t> proven) {
    if (proven) registration::note_chain_height(db_, *proven);
    auto tx = MUST(db_.immediate_tx());
    DeviceIdentity account = stored_account();
    auto record = MUST(build_and_persist_publication_by_rule(db_, account, kMailbox, token_));
    MUST(tx.commit());
    auto bundle = MUST(messenger_crypto::PrekeyBundle::from_relay(record.signed_prekey_blob));
    EXPECT_TRUE(bundle.envelope_key);
    return {bundle.signed_prekey.key_b64, record.one_time_prekeys.size(), record.generation,
            record.valid_until_height, record.signed_prekey_blob};
  }
  // Whether the stored account opens a first message made against `header` alone (the signed
  // prekey, no one-time key).
  bool opens_first_message_against(const base::Bytes& header) {
    DeviceIdentity peer = DeviceIdentity::create();
    auto bundle = MUST(messenger_crypto::PrekeyBundle::from_relay(header));
    auto session = MUST(messenger_crypto::start_outbound_session(peer, bundle));
    auto first = MUST(session.try_encrypt(messenger_crypto::PlainMessage("hi")));
    return stored_account().accept_inbound_first(first, peer.curve25519_b64()).has_value();
  }

 private:
  TempDir dir_;
  messenger_store::EncryptedDb db_;
  base::Bytes token_ = base::Bytes(32, 9);
};

TEST(PublicationRule, FirstBuildAndItsLocalRecord) {
  RuleProfile p;
  Built first = p.build_at(std::nullopt);
  EXPECT_EQ(first.one_time, 100u);
  EXPECT_EQ(first.generation, 0u);
  EXPECT_EQ(first.valid_until, 0u);  // nothing proven: no limit declared
  EXPECT_FALSE(registration::last_known_chain_height(p.db()));
  EXPECT_EQ(messenger_store::get_blob(p.db(), messenger_store::kMyPrekeyPublicationKey),
            first.header);
  EXPECT_EQ(messenger_store::get_blob(p.db(), messenger_store::kOwnMailboxKey),
            base::Bytes(kMailbox.begin(), kMailbox.end()));
  EXPECT_EQ(messenger_store::get_blob(p.db(), "owner_token"), base::Bytes(32, 9));
  auto state = registration::prekey_rotation_state(p.db()).value();
  EXPECT_EQ(state.one_time_remaining, 100u);

  // The same height again: the same signed prekey, nothing new to publish.
  Built second = p.build_at(std::nullopt);
  EXPECT_EQ(second.signed_key, first.signed_key);
  EXPECT_EQ(second.one_time, 0u);
  EXPECT_EQ(second.generation, 0u);
  EXPECT_EQ(p.build_at(100).valid_until, 20260u);
}

TEST(PublicationRule, SignedPrekeyRotatesAndIsForgottenByHeight) {
  RuleProfile p;
  Built at1000 = p.build_at(1000);
  EXPECT_EQ(p.build_at(11079).signed_key, at1000.signed_key);
  Built at11080 = p.build_at(11080);
  EXPECT_NE(at11080.signed_key, at1000.signed_key);
  auto state = registration::prekey_rotation_state(p.db()).value();
  ASSERT_TRUE(state.retired);
  EXPECT_EQ(state.retired->retired_at_height, 11080u);
  EXPECT_EQ(state.signed_prekey_height, 11080u);
  EXPECT_EQ(at11080.valid_until, 11080u + kBundleValidityBlocks);

  // Retired, the old signed prekey still opens first messages until 10080 blocks later.
  EXPECT_TRUE(p.opens_first_message_against(at1000.header));
  p.build_at(21159);
  EXPECT_TRUE(p.opens_first_message_against(at1000.header));
  p.build_at(21160);
  EXPECT_FALSE(p.opens_first_message_against(at1000.header));
  EXPECT_TRUE(p.opens_first_message_against(at11080.header));
}

TEST(PublicationRule, OneTimePrekeysAreRefilledAtTwentyHeld) {
  struct Case {
    size_t held;
    size_t published;
  } cases[] = {{21, 0}, {20, 80}, {0, 100}};
  for (const auto& c : cases) {
    RuleProfile p;
    p.hold_one_time_keys(c.held);
    EXPECT_EQ(p.build_at(500).one_time, c.published) << c.held;
  }
}

TEST(PublicationRule, PendingReplacementRaisesTheGenerationAndPublishesAFullSet) {
  struct Case {
    uint64_t proven;  // 0: none proven
    uint32_t generation;
    uint32_t published_generation;
    size_t one_time_second_build;
    uint64_t valid_until;
  } cases[] = {
      {250000, 7, 250000, 100, 250000 + kBundleValidityBlocks},
      {250000, 300000, 300000, 100, 250000 + kBundleValidityBlocks},
      // No height known yet: one generation above, which drops the lost device's keys of the
      // generation before.
      {0, 7, 8, 100, 0},
      {kU64Max - 5, 7, std::numeric_limits<uint32_t>::max(), 100, kU64Max},
  };
  for (const auto& c : cases) {
    RuleProfile p;
    p.build_at(std::nullopt);  // the bundle the replacement supersedes
    MUST(raise_identity_generation(p.db(), c.generation));
    MUST(mark_bundle_replacement_pending(p.db()));
    Built built = p.build_at(c.proven ? std::optional(c.proven) : std::nullopt);
    EXPECT_EQ(built.generation, c.published_generation) << c.proven;
    EXPECT_EQ(identity_generation(p.db()), c.published_generation);
    EXPECT_EQ(built.one_time, c.one_time_second_build) << c.proven;
    EXPECT_EQ(built.valid_until, c.valid_until) << c.proven;
    // Only a replacement at a known height ends the mark's wait.
    EXPECT_EQ(bundle_replacement_settles(p.db()), c.proven != 0) << c.proven;
  }
}

TEST(PublicationRule, StoredPublicationOfAnotherAccountIsNotCurrent) {
  RuleProfile p;
  p.build_at(std::nullopt);
  DeviceIdentity mine = p.stored_account();
  EXPECT_TRUE(current_signed_prekey(p.db(), mine));
  EXPECT_FALSE(current_signed_prekey(p.db(), DeviceIdentity::create()));
  MUST(messenger_store::put_blob(p.db(), messenger_store::kMyPrekeyPublicationKey,
                                 base::as_bytes("{")));
  EXPECT_FALSE(current_signed_prekey(p.db(), mine));
}

}  // namespace
}  // namespace messenger_app::messaging
