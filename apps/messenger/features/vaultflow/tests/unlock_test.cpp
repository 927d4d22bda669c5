#include "messenger_app/vaultflow/unlock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "file_text.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_store/kv.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::file_text;
using messenger_app::testing::MemoryKeystore;
using messenger_app::testing::TempDir;
using namespace messenger_app::vaultflow;
using messenger_vault::container::Network;
using messenger_vault::seed::IdentitySeed;

IdentitySeed unlock_seed() { return IdentitySeed(base::Secret<32>::from(byte_range(32, 3))); }

DescriptorInputs open_identity() {
  DescriptorInputs inputs;
  inputs.account_kind = "open";
  return inputs;
}

TEST(ProfileExists, NeedsBothFiles) {
  struct Case {
    bool meta, db, exists;
  };
  for (Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                 Case{true, true, true}}) {
    TempDir dir;
    if (c.meta) std::ofstream(dir.path() / "profile.meta.json") << "{}";
    if (c.db) std::ofstream(dir.path() / "messenger.db") << "";
    EXPECT_EQ(profile_exists(dir.path()), c.exists) << c.meta << c.db;
  }
}

// Three Argon2id runs: creation, the wrong password and the right one.
TEST(ProfileUnlock, PasswordProfileNeedsTheRightPassword) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  auto created =
      init_profile_full(store, dir, "secret one", Network::Mainnet, unlock_seed(), open_identity());
  ASSERT_TRUE(created.has_value()) << display(created.error());
  EXPECT_EQ(store.size(), 0u);
  std::string before = file_text(dir / "profile.meta.json");

  auto missing = unlock_profile(store, dir, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, AppError::Kind::PasswordRequired);
  auto wrong = unlock_profile(store, dir, "secret two");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, AppError::Kind::Store);
  EXPECT_EQ(file_text(dir / "profile.meta.json"), before);

  auto right = unlock_full(store, dir, "secret one");
  ASSERT_TRUE(right.has_value()) << display(right.error());
  EXPECT_EQ(right->profile_key, created->profile_key);
}

TEST(ProfileUnlock, KeyringProfileIgnoresAPasswordAndIsWithheldWhileSwitchedOff) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  ASSERT_TRUE(
      init_profile_full(store, dir, std::nullopt, Network::Mainnet, unlock_seed(), open_identity())
          .has_value());
  EXPECT_TRUE(unlock_profile(store, dir, "anything").has_value());
  auto off = messenger_app::testing::keyring_switched_off();
  EXPECT_EQ(unlock_profile(store, dir, std::nullopt).error().kind, AppError::Kind::KeyWithheld);
}

TEST(ProfileUnlock, WorkerOpensASecondConnection) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  auto created =
      init_profile_full(store, dir, std::nullopt, Network::Mainnet, unlock_seed(), open_identity());
  ASSERT_TRUE(created.has_value());
  auto worker = open_db(dir, created->profile_key);
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE(messenger_store::put_blob(*worker, "probe", base::as_bytes("x")).has_value());
  EXPECT_EQ(*messenger_store::get_blob(created->db, "probe"), base::to_bytes("x"));
  EXPECT_FALSE(open_db(dir, messenger_app::testing::test_key(1)).has_value());
}

TEST(ProfileUnlock, FailedDescriptorCheckStillMigratesTheKeyAndTimesTheEarlierPhases) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  {
    auto off = messenger_app::testing::keyring_switched_off();
    ASSERT_TRUE(
        init_profile_full(store, dir, std::nullopt, Network::Mainnet, unlock_seed(), open_identity())
            .has_value());
  }
  ProfileMeta meta = MUST(read_profile_meta(dir));
  meta.descriptor->address = "mb-ffffffffffffffff";
  ASSERT_TRUE(persist_profile_meta(dir, meta).has_value());

  UnlockTimings timings;
  auto unlocked = unlock_full_with_timings(store, dir, std::nullopt, &timings);
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error().kind, AppError::Kind::IdentityMismatch);
  EXPECT_GT(timings.key_derivation.count(), 0);
  EXPECT_GT(timings.database_open.count(), 0);
  EXPECT_EQ(timings.descriptor_check.count(), 0);

  ProfileMeta after = MUST(read_profile_meta(dir));
  EXPECT_TRUE(after.key_in_keyring);
  EXPECT_FALSE(after.device_key_hex.has_value());
  EXPECT_TRUE(after.keyring_bypassed);
  EXPECT_EQ(store.size(), 1u);
}

TEST(ProfileUnlock, MissingOrBrokenMetadata) {
  TempDir dir;
  MemoryKeystore store;
  EXPECT_EQ(unlock_profile(store, dir.path(), std::nullopt).error().kind, AppError::Kind::Io);
  std::ofstream(dir.path() / "profile.meta.json") << "{\"network\":";
  EXPECT_EQ(unlock_full(store, dir.path(), std::nullopt).error().kind, AppError::Kind::MetaInvalid);
}

}  // namespace
