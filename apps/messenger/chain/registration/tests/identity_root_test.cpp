/*
 * Checks how the entries of a profile database decide its identity root, and what is derived from
 * it: key scalars, the registration commitment and the recovery transport settings. Scheme, mode,
 * pin, detached root and seed are judged together, and a combination that does not fit is refused
 * with a fixed text. Rotation index, backup hint and blinding key are separate entries with their
 * own rules for missing or odd-sized values. Tests write raw bytes under the stored keys, and
 * several reuse one database, where later entries change the outcome of the same call.
 */
#include "messenger_app/registration/identity_root.h"

#include <gtest/gtest.h>

#include "core_crypto/root_kdf.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/registration/backup_rotation_hint.h"
#include "messenger_app/registration/rotation_profile.h"
#include "messenger_registration/commitment.h"
#include "messenger_app/testing/profile_test_support.h"
#include "registration_fixtures.h"

namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::kSeed;
using messenger_app::testing::put;
using messenger_app::testing::TempDir;
using namespace messenger_app::registration;
using compartment::IdentityRoot;
using compartment::RootScheme;

constexpr uint8_t kOne[] = {1};

// Expected values from b3sum over the documented inputs, with seed (and root) 00 01 .. 1f.
TEST(IdentityScalars, LegacyAndDetachedDerivations) {
  using compartment::migration::legacy_scalar_from_seed;
  // The same seed is used three times with the compartment or the rotation changed, and each
  // combination has its own scalar. A changed value here would mean different keys for the same
  // seed.
  EXPECT_EQ(base::to_hex(legacy_scalar_from_seed(kSeed, Compartment::Open, 0).view()),
            "982279032d92aaaee1801467c4892f62d35082ac11d50f7e9e8fb117ac55e9ae");
  EXPECT_EQ(base::to_hex(legacy_scalar_from_seed(kSeed, Compartment::Open, 1).view()),
            "1de7546f1b362daf6c65454492dd79ebe53a58623240b90bce64ed2e185b68d8");
  EXPECT_EQ(base::to_hex(legacy_scalar_from_seed(kSeed, Compartment::Private, 0).view()),
            "859a0b1e1c6c3ea4231b9096c869aaf1d5cd028fc0d19ab13691c64a5b3ac1b9");
  std::array<uint8_t, 32> root{};
  std::copy(kSeed.begin(), kSeed.end(), root.begin());
  EXPECT_EQ(base::to_hex(compartment::detached_scalar(root, Compartment::Ghost, 1).view()),
            "c40d69ae5fc4413478c34f7bace0ab7d2add681014a5d38ec25a3a0b8ca8b925");
}

TEST(IdentityRootChoice, EntriesDecideTheRootOrTheRefusal) {
  struct Entry {
    std::string_view key;
    base::Bytes value;
  };
  // A set scheme means success and leaves refusal unused; an empty scheme means the call must fail
  // with exactly the refusal text.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<RootScheme> scheme;
    std::string refusal;
  };
  const base::Bytes b4{4}, b1{1}, b2{2}, b0{0}, b3{3}, b7{7};
  // Several cases fix the order of the checks. "mode 3" has no seed but reports the mode, so the
  // mode is judged first; scheme 7 likewise reports itself, not the missing seed. "short detached
  // root" also has a good seed, and its refusal shows that a damaged root does not fall back to
  // it. A stored seed of zero length has a different text from a missing one.
  const Case cases[] = {
      {"seed only", {{"identity_seed", kSeed}}, RootScheme::SeedV1, ""},
      {"phrase profile",
       {{"reg_compartment_scheme", b4}, {"reg_root_kdf_mode", b1}, {"identity_seed", kSeed}},
       RootScheme::RootKdfV1,
       ""},
      {"pin under scheme 2",
       {{"reg_compartment_scheme", b2}, {"reg_compartment_pin_v1", byte_range(32)}},
       RootScheme::PinnedScalarV1,
       ""},
      {"detached",
       {{"reg_compartment_scheme", b2}, {"reg_compartment_root_v2", byte_range(32)}},
       RootScheme::DetachedV2,
       ""},
      {"mode without scheme",
       {{"reg_root_kdf_mode", b1}, {"identity_seed", kSeed}},
       std::nullopt,
       "root_kdf mode requires RootKdfV1 scheme"},
      {"mode with scheme 1",
       {{"reg_compartment_scheme", b1}, {"reg_root_kdf_mode", b1}},
       std::nullopt,
       "root_kdf mode requires RootKdfV1 scheme"},
      {"scheme 4 without mode",
       {{"reg_compartment_scheme", b4}},
       std::nullopt,
       "missing root_kdf mode"},
      {"unknown scheme",
       {{"reg_compartment_scheme", b7}},
       std::nullopt,
       "unknown identity root scheme"},
      {"two-byte mode",
       {{"reg_compartment_scheme", b4}, {"reg_root_kdf_mode", {1, 1}}},
       std::nullopt,
       "invalid root_kdf mode"},
      {"mode 3",
       {{"reg_compartment_scheme", b4}, {"reg_root_kdf_mode", b3}},
       std::nullopt,
       "unknown root_kdf mode"},
      {"no seed",
       {{"reg_compartment_scheme", b4}, {"reg_root_kdf_mode", b1}},
       std::nullopt,
       "no identity seed"},
      {"legacy mode",
       {{"reg_compartment_scheme", b4}, {"reg_root_kdf_mode", b0}, {"identity_seed", kSeed}},
       std::nullopt,
       "legacy root mode is not available for a new identity"},
      {"short seed",
       {{"reg_compartment_scheme", b4},
        {"reg_root_kdf_mode", b1},
        {"identity_seed", byte_range(31)}},
       std::nullopt,
       "compartment root must be exactly 32 bytes, got 31"},
      {"short detached root",
       {{"reg_compartment_root_v2", byte_range(31)}, {"identity_seed", kSeed}},
       std::nullopt,
       "compartment root must be exactly 32 bytes, got 31"},
      {"nothing", {}, std::nullopt, "no identity seed and no seedless compartment root"},
      {"empty seed", {{"identity_seed", {}}}, std::nullopt, "account seed entropy is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case, because entries left by the case before would change the
    // root chosen.
    TempDir dir;
    auto db = messenger_app::testing::scratch_db(dir);
    for (const Entry& e : c.entries) put(db, e.key, e.value);
    auto root = identity_root(db);
    if (c.scheme) {
      ASSERT_TRUE(root.has_value()) << root.error();
      EXPECT_EQ(root->scheme(), *c.scheme);
    } else {
      ASSERT_FALSE(root.has_value());
      EXPECT_EQ(root.error(), c.refusal);
    }
  }
}

TEST(IdentityRootChoice, RootKdfIgnoresTheCompartmentAndPinsRefuseOtherSlots) {
  auto seed = messenger_vault::seed::IdentitySeed(base::Secret<32>::from(kSeed));
  IdentityRoot root(IdentityRoot::RootKdfV1{base::Secret<32>::from(kSeed), 1});
  // The expected scalar comes straight from the KDF, which is given no compartment: rotation 2
  // yields the same key for all three.
  auto expected = core_crypto::root_kdf::derive_main_at_rotation(seed.main_root_ikm().view(), 2);
  for (Compartment c : {Compartment::Open, Compartment::Private, Compartment::Ghost}) {
    EXPECT_EQ(*root.scalar(c, 2), expected.secret());
  }
  // A pinned scalar is returned as stored, without derivation, which is why ghost@0 works and
  // ghost@1 cannot be computed from it.
  IdentityRoot pinned(
      IdentityRoot::PinnedScalarV1{Compartment::Ghost, base::Secret<32>::from(kSeed), 0});
  EXPECT_EQ(*pinned.scalar(Compartment::Ghost, 0), base::Secret<32>::from(kSeed));
  EXPECT_EQ(display(pinned.scalar(Compartment::Ghost, 1).error()),
            "pinned scalar is bound to ghost@0, not ghost@1; this needs the account seed");
}

TEST(IdentityRootChoice, CompartmentAndRotationEntries) {
  TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  EXPECT_EQ(current_compartment(db), Compartment::Open);
  // The kind is trimmed and matched without regard to case, and "max" is another word for Ghost.
  put(db, "account_kind", base::as_bytes("  MAX "));
  EXPECT_EQ(current_compartment(db), Compartment::Ghost);
  // Bytes that are not UTF-8 count as Open here, like a missing kind; gateway seeding skips such a
  // profile instead.
  put(db, "account_kind", base::Bytes{0xff, 'v', '3'});
  EXPECT_EQ(current_compartment(db), Compartment::Open);
  // Lengths on both sides of four give rotation 0 rather than an error or a partial number.
  for (size_t length : {3u, 5u}) {
    put(db, "reg_rotation_index", base::Bytes(length, 1));
    EXPECT_EQ(rotation_index(db), 0u);
  }
  // Four bytes are read with the highest first: 1 * 256 + 2 = 258.
  put(db, "reg_rotation_index", base::Bytes{0, 0, 1, 2});
  EXPECT_EQ(rotation_index(db), 258u);
}

TEST(OpenCommitment, PhraseProfilesCommitAndOthersAreRefused) {
  TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  put(db, "identity_seed", kSeed);
  // The seed is present, but a seed-only profile resolves to SeedV1, which cannot give this
  // commitment; the refusal names the scheme found.
  auto refused = open_commitment_at(db, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("(схема SeedV1)"), std::string::npos);

  // These two entries turn the same database into a phrase profile. Both are needed, as either
  // alone is refused in the table above.
  put(db, "reg_compartment_scheme", base::Bytes{4});
  put(db, "reg_root_kdf_mode", kOne);
  auto seed = messenger_vault::seed::IdentitySeed(base::Secret<32>::from(kSeed));
  auto salt =
      MUST(core_crypto::root_kdf::derive_registration_salt(seed.main_root_ikm().view(), 1, 3));
  auto opened = open_commitment_at(db, 3);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Key and salt are both derived for rotation 3, the one asked for. A salt from another rotation
  // would give another commitment for the same key.
  auto key = core_crypto::signatures::KeyPair::from_bytes(
      core_crypto::root_kdf::derive_main_at_rotation(seed.main_root_ikm().view(), 3)
          .secret()
          .view());
  EXPECT_EQ(opened->identity_public_key, key.public_key_bytes());
  EXPECT_EQ(opened->commitment, messenger_registration::record::identity_commitment(
                                    key.public_key_bytes(), salt.view(), 1, 0));
}

TEST(RotationWalkHandle, TransportSettingsFollowTheCompartment) {
  messenger_relay_client::TransportConfig given;
  given.proxy_url = "socks5h://127.0.0.1:9050";
  given.use_proxy = true;
  given.require_tls_hops = true;

  TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  put(db, "identity_seed", kSeed);
  // The profile is made before the entries below and still follows them, so it reads the database
  // when asked rather than keeping a copy.
  DbRotationProfile profile(db);
  // A seed-only profile has no registration salt: the walk gets the refusal, no settings.
  EXPECT_FALSE(checked_recovery_transport(profile, given).has_value());

  put(db, "reg_compartment_scheme", base::Bytes{4});
  put(db, "reg_root_kdf_mode", kOne);
  // For Open the caller's settings pass through unchanged. proxy_required was not set above, so it
  // is compared with its default.
  auto open = checked_recovery_transport(profile, given);
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_EQ(open->proxy_url, given.proxy_url);
  EXPECT_EQ(open->proxy_required, given.proxy_required);
  EXPECT_EQ(open->require_tls_hops, given.require_tls_hops);

  // Ghost makes the proxy mandatory and switches off require_tls_hops, though the caller asked for
  // it; use_proxy stays as given.
  put(db, "account_kind", base::as_bytes("ghost"));
  auto ghost = checked_recovery_transport(profile, given);
  ASSERT_TRUE(ghost.has_value());
  EXPECT_TRUE(ghost->proxy_required);
  EXPECT_FALSE(ghost->require_tls_hops);
  EXPECT_EQ(ghost->use_proxy, given.use_proxy);
}

TEST(BackupRotationHint, RaisedNeverLowered) {
  TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  auto hint = [&] { return messenger_store::get_blob(db, "reg_rotation_backup_hint.v1"); };
  // Neither an absent hint nor rotation 0 writes anything, so the entry stays missing.
  ASSERT_TRUE(remember_backup_rotation_hint(db, std::nullopt).has_value());
  ASSERT_TRUE(remember_backup_rotation_hint(db, 0).has_value());
  EXPECT_FALSE(hint().has_value());
  ASSERT_TRUE(remember_backup_rotation_hint(db, 5).has_value());
  ASSERT_TRUE(remember_backup_rotation_hint(db, 3).has_value());
  // 3 came after 5 and was ignored; the value is four bytes, highest first.
  EXPECT_EQ(*hint(), (base::Bytes{0, 0, 0, 5}));
  // Three bytes are no valid hint and count as none, so even the low value 1 may replace them.
  put(db, "reg_rotation_backup_hint.v1", base::Bytes{9, 9, 9});
  ASSERT_TRUE(remember_backup_rotation_hint(db, 1).has_value());
  EXPECT_EQ(*hint(), (base::Bytes{0, 0, 0, 1}));
}

TEST(AccountMailbox, DerivedFromTheSeedBlindingKeyAndStable) {
  TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  put(db, "identity_seed", kSeed);
  // b3sum of the blinding-key label, "open" and the seed; then of the mailbox label and key.
  auto mailbox = messenger_app::multidevice::account_mailbox(db);
  ASSERT_TRUE(mailbox.has_value());
  EXPECT_EQ(*mailbox, "mb-f7fd1c43a9393457");
  // Nothing above wrote this entry: account_mailbox derives the key on first use and stores it.
  EXPECT_EQ(base::to_hex(*messenger_store::get_blob(db, "blinding_key")),
            "ebb90297b153c1943e9245a34b5d76c879b0cddbb8446dd2708913a39ad552ae");
  // Once stored, the key no longer follows the seed or the compartment.
  put(db, "account_kind", base::as_bytes("ghost"));
  EXPECT_EQ(*messenger_app::multidevice::account_mailbox(db), "mb-f7fd1c43a9393457");

  TempDir other;
  auto seedless = messenger_app::testing::scratch_db(other);
  // A 31-byte key is unusable and there is no seed to derive one from, so a new 32-byte key
  // replaces it. The second call has to find that key stored, or the account's mailbox would
  // change from call to call.
  put(seedless, "blinding_key", byte_range(31));
  auto first = *messenger_app::multidevice::account_mailbox(seedless);
  EXPECT_EQ(messenger_store::get_blob(seedless, "blinding_key")->size(), 32u);
  EXPECT_EQ(*messenger_app::multidevice::account_mailbox(seedless), first);
  EXPECT_NE(first, "mb-f7fd1c43a9393457");
}

}  // namespace
