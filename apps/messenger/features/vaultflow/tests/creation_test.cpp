/*
 * Creates profiles in temporary directories and checks the metadata, database entries and stored
 * keys they end up with, that unlocking returns the same keys, and that a refused or interrupted
 * creation cleans up after itself. Most tests use an in-memory keystore; the headless one goes
 * through the system keystore. The descriptor in the metadata and the entries in the database
 * describe the same identity, and the descriptor tests change one side at a time so that
 * enforce_profile_descriptor has to notice the disagreement.
 */
#include "messenger_app/vaultflow/creation.h"

#include <gtest/gtest.h>

#include "blake3/blake3.h"
#include "core_crypto/kdf.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_store/kv.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::MemoryKeystore;
using messenger_app::testing::put;
using messenger_app::testing::TempDir;
using namespace messenger_app::vaultflow;
using messenger_app::registration::IdentityRoot;
using messenger_vault::container::Network;
using messenger_vault::seed::IdentitySeed;

// Builds the same seed on each call, so a profile and an expected value made from separate calls
// belong to one identity.
IdentitySeed creation_seed() { return IdentitySeed(base::Secret<32>::from(byte_range(32, 9))); }

// Only the account kind is set. The kind, mode and root source tags keep their defaults, a
// combination that creation accepts.
DescriptorInputs main_identity(std::string account_kind = "open") {
  DescriptorInputs inputs;
  inputs.account_kind = std::move(account_kind);
  return inputs;
}

// Works out the expected public key apart from the creation code: main root of the seed, then the
// identity secret at rotation 0, then its signing key pair. A new profile starts at rotation 0, so
// the descriptor must name this key.
std::string main_identity_pub_hex(const IdentitySeed& seed) {
  auto secret = core_crypto::root_kdf::derive_main_at_rotation(seed.main_root_ikm().view(), 0);
  return to_hex(
      core_crypto::signatures::KeyPair::from_bytes(secret.secret().view()).public_key_bytes());
}

// Counts direct entries only, not those in subdirectories. The iterator throws if the directory is
// missing, so callers use it on directories that must still exist.
size_t entries_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
  return n;
}

TEST(ProfileCreation, FullCreationWritesDescriptorAndUnlocksAgain) {
  TempDir root;
  // Neither level exists yet, so creation has to make the parent directory as well.
  auto dir = root.path() / "profiles" / "a";
  MemoryKeystore store;
  IdentitySeed seed = creation_seed();
  auto created =
      init_profile_full(store, dir, std::nullopt, Network::Testnet, seed, main_identity("private"));
  ASSERT_TRUE(created.has_value()) << display(created.error());
  EXPECT_TRUE(profile_exists(dir));

  ProfileMeta meta = MUST(read_profile_meta(dir));
  EXPECT_EQ(meta.network, Network::Testnet);
  EXPECT_EQ(meta.salt.size(), 16u);
  // The cost values and a 16-byte salt are recorded even though this profile was made without a
  // password.
  EXPECT_EQ(std::tie(meta.m_cost, meta.t_cost, meta.p_cost), std::make_tuple(65536u, 3u, 4u));
  EXPECT_TRUE(meta.password_skipped && meta.key_in_keyring && !meta.keyring_bypassed);
  EXPECT_GT(meta.created_at_ms, 0u);
  ASSERT_TRUE(meta.descriptor.has_value());
  const ProfileDescriptorV2& d = *meta.descriptor;
  EXPECT_EQ(std::make_tuple(d.schema_version, d.profile_mode_version, d.derivation_scheme_version),
            std::make_tuple(2, 1, 1));
  EXPECT_EQ(d.compartment_kind, "private");
  EXPECT_EQ(d.identity_pub_hex, main_identity_pub_hex(seed));
  auto pub = *base::from_hex(d.identity_pub_hex);
  // The fingerprint is taken over the raw key bytes, so the hex text is decoded first. Hashing the
  // text would give another value.
  EXPECT_EQ(d.identity_fingerprint_hex, to_hex(blake3::hash(pub)));
  // The address in the metadata has to be the mailbox that the database itself leads to, or a
  // later descriptor check would refuse the profile.
  EXPECT_EQ(d.address, *messenger_app::multidevice::account_mailbox(created->db));
  EXPECT_EQ(created->history_key.view().size(), 32u);
  // The history key is derived from the profile key and this info string. Changing the string
  // would change the key, and history stored under the old one could no longer be read.
  auto history = core_crypto::kdf::derive_key_custom_info(
      created->profile_key.view(), std::nullopt, base::as_bytes("tavrin-msg:v1:history-key"));
  EXPECT_EQ(created->history_key, history.secret());
  EXPECT_EQ(read_account_kind(created->db), "private");

  auto unlocked = unlock_full(store, dir, std::nullopt);
  ASSERT_TRUE(unlocked.has_value()) << display(unlocked.error());
  EXPECT_EQ(unlocked->profile_key, created->profile_key);
  EXPECT_EQ(unlocked->history_key, created->history_key);
}

TEST(ProfileCreation, DescriptorTagsDecideBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    uint8_t kind, mode, root_source;
    bool created;
  };
  // The numbers are the kind, mode and root source tags, and it is their combination that counts.
  // Kind 2 is accepted with mode 2 and source 1, or with mode 1 and source 2; mode 2 under kind 1
  // is refused, and so is mode 0.
  const Case cases[] = {
      {"main identity", 1, 1, 1, true},
      {"ghost linked to the main phrase", 2, 2, 1, true},
      {"independent ghost phrase", 2, 1, 2, true},
      {"legacy identity", 1, 0, 1, false},
      {"main kind with ghost-linked mode", 1, 2, 1, false},
      {"wrong root source", 1, 1, 2, false},
      {"unknown kind", 3, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    auto dir = root.path() / "p";
    MemoryKeystore store;
    // The account kind is the same text in all rows, also for the main identity, so only the tags
    // can decide the outcome.
    DescriptorInputs inputs = main_identity("ghost");
    inputs.kind_tag = c.kind;
    inputs.mode_tag = c.mode;
    inputs.root_source_tag = c.root_source;
    auto created =
        init_profile_full(store, dir, std::nullopt, Network::Mainnet, creation_seed(), inputs);
    EXPECT_EQ(created.has_value(), c.created);
    if (!c.created) {
      EXPECT_EQ(created.error().kind, AppError::Kind::DescriptorInvalid);
      // The directory was never made or is gone again, so a refused combination leaves no trace on
      // disk.
      EXPECT_FALSE(std::filesystem::exists(dir));
      continue;
    }
    // The mode tag is stored as a single byte in the database too. The descriptor check later
    // compares the two.
    EXPECT_EQ(*messenger_store::get_blob(created->db, "reg_root_kdf_mode"), base::Bytes{c.mode});
    EXPECT_TRUE(unlock_profile(store, dir, std::nullopt).has_value());
  }
}

// Creates a profile and then changes its descriptor or its entries.
class DescriptorCheck : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use db_ without checking
  // that it is filled.
  void SetUp() override {
    auto created = init_profile_full(store_, dir_.path() / "p", std::nullopt, Network::Mainnet,
                                     creation_seed(), main_identity());
    ASSERT_TRUE(created.has_value());
    db_.emplace(std::move(created->db));
    meta_ = MUST(read_profile_meta(dir_.path() / "p"));
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the
  // database that lies in it.
  TempDir dir_;
  MemoryKeystore store_;
  std::optional<messenger_store::EncryptedDb> db_;
  ProfileMeta meta_;
};

TEST_F(DescriptorCheck, EachMismatchHasItsError) {
  using Kind = AppError::Kind;
  struct Case {
    const char* name;
    std::function<void(ProfileDescriptorV2&)> change;
    Kind error;
  };
  // Versions and tags give DescriptorInvalid; a key, compartment, fingerprint or address that
  // differs gives IdentityMismatch. The row with kind 2 and mode 2 is a combination creation
  // accepts, so it is refused only because the database holds mode 1. The key is compared as text,
  // so upper-case hex already differs.
  const Case cases[] = {
      {"upper-case public key",
       [](auto& d) {
         for (char& c : d.identity_pub_hex) c = char(toupper(c));
       },
       Kind::IdentityMismatch},
      {"schema 3", [](auto& d) { d.schema_version = 3; }, Kind::DescriptorInvalid},
      {"custody tag 0", [](auto& d) { d.custody_tag = 0; }, Kind::DescriptorInvalid},
      {"custody tag 4", [](auto& d) { d.custody_tag = 4; }, Kind::DescriptorInvalid},
      {"legacy mode without import", [](auto& d) { d.mode_tag = 0; }, Kind::DescriptorInvalid},
      {"mode other than stored", [](auto& d) { d.kind_tag = 2, d.mode_tag = 2; },
       Kind::DescriptorInvalid},
      {"other compartment", [](auto& d) { d.compartment_kind = "v3"; }, Kind::IdentityMismatch},
      {"fingerprint", [](auto& d) { d.identity_fingerprint_hex[0] ^= 1; }, Kind::IdentityMismatch},
      {"address", [](auto& d) { d.address = "mb-0000000000000000"; }, Kind::IdentityMismatch},
  };
  // The untouched descriptor has to pass first; otherwise the refusals below would prove nothing
  // about the single change made in each.
  ASSERT_TRUE(enforce_profile_descriptor(*db_, meta_).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read from disk again in each round, so that the changes do not add up. Only this copy is
    // altered, never the file.
    ProfileMeta changed = MUST(read_profile_meta(dir_.path() / "p"));
    c.change(*changed.descriptor);
    auto checked = enforce_profile_descriptor(*db_, changed);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.error);
  }
  // The same compartment under another spelling is no mismatch.
  meta_.descriptor->compartment_kind = " OPEN ";
  // Spaces and letter case are ignored when compartments are compared, unlike in the public key.
  EXPECT_TRUE(enforce_profile_descriptor(*db_, meta_).has_value());
}

TEST_F(DescriptorCheck, ChangedEntriesAreCaught) {
  put(*db_, "reg_root_kdf_mode", base::Bytes{2});
  EXPECT_EQ(enforce_profile_descriptor(*db_, meta_).error().kind,
            AppError::Kind::DescriptorInvalid);
  // Puts the first entry back before the next one is changed, so that each refusal has a single
  // cause. The account kind below is restored for the same reason.
  put(*db_, "reg_root_kdf_mode", base::Bytes{1});
  put(*db_, "account_kind", base::as_bytes("ghost"));
  EXPECT_EQ(enforce_profile_descriptor(*db_, meta_).error().kind, AppError::Kind::IdentityMismatch);
  put(*db_, "account_kind", base::as_bytes("open"));
  put(*db_, "reg_compartment_scheme", base::Bytes{9});
  EXPECT_EQ(enforce_profile_descriptor(*db_, meta_).error().kind,
            AppError::Kind::DescriptorInvalid);
}

TEST(ProfileCreation, BareProfileAndAccountKindsWithoutDescriptor) {
  TempDir root;
  MemoryKeystore store;
  // This plain form writes neither a descriptor nor an account kind, and the check has to accept
  // their absence.
  auto db = init_profile(store, root.path() / "bare", std::nullopt, Network::Devnet, creation_seed());
  ASSERT_TRUE(db.has_value());
  ProfileMeta meta = MUST(read_profile_meta(root.path() / "bare"));
  EXPECT_FALSE(meta.descriptor.has_value());
  EXPECT_FALSE(messenger_store::get_blob(*db, "account_kind").has_value());
  EXPECT_TRUE(enforce_profile_descriptor(*db, meta).has_value());

  struct Case {
    std::string kind;
    bool passes;
  };
  // Kinds are trimmed and compared without regard to case, so the first one passes, and an empty
  // entry passes as well. An unknown word or a known one with an extra character counts as
  // corrupt.
  const Case cases[] = {{"  PRIVATE-MAX ", true}, {"demo", true},   {"v1", true}, {"", true},
                        {"premium", false},       {"ghost!", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    put(*db, "account_kind", base::as_bytes(c.kind));
    auto checked = enforce_profile_descriptor(*db, meta);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(checked.error().kind, AppError::Kind::AccountKindCorrupt);
    }
  }
  put(*db, "account_kind", base::as_bytes("open"));
  // The kind is valid again, so the refusal comes from the mode byte: it is checked even when
  // there is no descriptor to compare it with.
  put(*db, "reg_root_kdf_mode", base::Bytes{2});
  EXPECT_EQ(enforce_profile_descriptor(*db, meta).error().kind, AppError::Kind::DescriptorInvalid);
}

TEST(ProfileCreation, EnrolledDeviceStoresItsRootNotASeed) {
  TempDir root;
  MemoryKeystore store;
  auto detached = base::Secret<32>::from(byte_range(32, 40));
  // The root takes a clone because the original is needed further down to compute the expected
  // key. The second secret ends up as the blinding key.
  SeedlessEnrollment enrollment{IdentityRoot(IdentityRoot::DetachedV2{detached.clone()}),
                                base::Secret<32>::from(byte_range(32, 80))};
  auto created = init_profile_seedless(store, root.path() / "linked", std::nullopt,
                                       Network::Mainnet, enrollment, main_identity());
  ASSERT_TRUE(created.has_value()) << display(created.error());
  EXPECT_FALSE(messenger_store::get_blob(created->db, "identity_seed").has_value());
  EXPECT_EQ(*messenger_store::get_blob(created->db, "reg_compartment_scheme"), base::Bytes{2});
  EXPECT_EQ(*messenger_store::get_blob(created->db, "blinding_key"), byte_range(32, 80));
  // Compartment Open matches the account kind of main_identity(), and 0 is the first rotation.
  // Another compartment or rotation would lead to a different public key.
  auto scalar = messenger_app::registration::compartment::detached_scalar(
      detached.view(), messenger_vault::seed::Compartment::Open, 0);
  EXPECT_EQ(read_profile_meta(root.path() / "linked")->descriptor->identity_pub_hex,
            to_hex(core_crypto::signatures::KeyPair::from_bytes(scalar.view()).public_key_bytes()));
  EXPECT_TRUE(unlock_full(store, root.path() / "linked", std::nullopt).has_value());

  // A root made from a seed does not fit a profile that promises to hold none, so it is refused
  // before a directory is left behind.
  SeedlessEnrollment seed_backed{MUST(IdentityRoot::from_seed(byte_range(32))), std::nullopt};
  auto refused = init_profile_seedless(store, root.path() / "refused", std::nullopt,
                                       Network::Mainnet, seed_backed, main_identity());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AppError::Kind::SeedlessRootRequired);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "refused"));
}

TEST(ProfileCreation, InterruptedCreationLeavesNothingAndARetrySucceeds) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  // Something in the way of the metadata file: the last step fails, after the database was
  // keyed and the key stored.
  std::filesystem::create_directories(dir / "profile.meta.json");
  auto failed =
      init_profile_full(store, dir, std::nullopt, Network::Mainnet, creation_seed(), main_identity());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, AppError::Kind::Io);
  // The rollback takes back the keystore entry as well as the database. A key left behind would
  // belong to no profile.
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "messenger.db"));
  EXPECT_EQ(entries_in(dir), 1u);  // the obstacle only; the directory was not ours to remove

  // The obstacle is an empty directory, so a plain remove is enough. The retry uses the same path
  // to show that nothing left from the first attempt gets in its way.
  std::filesystem::remove(dir / "profile.meta.json");
  auto retried =
      init_profile_full(store, dir, std::nullopt, Network::Mainnet, creation_seed(), main_identity());
  ASSERT_TRUE(retried.has_value()) << display(retried.error());
  // One key in all, so the retry did not add a second one beside a leftover.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(unlock_full(store, dir, std::nullopt).has_value());
}

TEST(ProfileCreation, NoKeyringLeavesNothingBehind) {
  TempDir root;
  MemoryKeystore store;
  store.set_available(false);
  // The switch is set explicitly so that the surroundings of the test run cannot turn the keyring
  // off. An unavailable keyring then has to be an error, with no fallback to a key on disk.
  auto on = messenger_app::testing::keyring_switched_on();
  auto failed = init_profile_full(store, root.path() / "a" / "b", std::nullopt, Network::Mainnet,
                                  creation_seed(), main_identity());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, AppError::Kind::KeyringUnavailable);
  // Neither level of the nested path remains, so cleaning up covers the parent directory too.
  EXPECT_EQ(entries_in(root.path()), 0u);
}

// The headless path end to end, through the real keystore backend: no Secret Service, so the
// key goes on disk with the switch set and the profile is refused without it.
TEST(ProfileCreation, HeadlessRunWithTheKeyringSwitchedOff) {
  // Points the session bus at a socket that does not exist, so the Secret Service is out of reach
  // even when the test runs on a desktop that has one.
  messenger_app::testing::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS",
                                       "unix:path=/nonexistent/tavrin-test-bus");
  TempDir root;
  keystore::Keystore& system = keystore::system_keystore();
  {
    // Lives only inside these braces, so this setting has ended before the keyring is switched off
    // below.
    auto on = messenger_app::testing::keyring_switched_on();
    auto refused = init_profile_full(system, root.path() / "refused", std::nullopt,
                                     Network::Mainnet, creation_seed(), main_identity());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, AppError::Kind::KeyringUnavailable);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "refused"));
  }
  auto off = messenger_app::testing::keyring_switched_off();
  auto created = init_profile_full(system, root.path() / "p", std::nullopt, Network::Mainnet,
                                   creation_seed(), main_identity());
  ASSERT_TRUE(created.has_value()) << display(created.error());
  ProfileMeta meta = MUST(read_profile_meta(root.path() / "p"));
  EXPECT_TRUE(meta.keyring_bypassed);
  EXPECT_FALSE(meta.key_in_keyring);
  // With the keyring bypassed the metadata holds the profile key itself as hex text, and unlocking
  // reads it from there. This is the reverse of a keyring profile, where key_in_keyring is set.
  ASSERT_TRUE(meta.device_key_hex.has_value());
  EXPECT_EQ(base::as_text(meta.device_key_hex->view()), to_hex(created->profile_key.view()));
  auto unlocked = unlock_full(system, root.path() / "p", std::nullopt);
  ASSERT_TRUE(unlocked.has_value()) << display(unlocked.error());
  EXPECT_EQ(unlocked->history_key, created->history_key);
}

TEST(ProfileCreation, PathsAreKeptAsBytes) {
  TempDir root;
  MemoryKeystore store;
  // The bytes 0xE9 and 0xFF do not form valid UTF-8 here, so any conversion of the path to text on
  // the way to the database would change or reject it.
  std::filesystem::path dir = root.path() / std::string("caf\xe9-\xff");
  auto created =
      init_profile_full(store, dir, std::nullopt, Network::Mainnet, creation_seed(), main_identity());
  ASSERT_TRUE(created.has_value()) << display(created.error());
  EXPECT_TRUE(std::filesystem::exists(dir / "messenger.db"));
  // A single entry shows that no second directory was made under a converted spelling of the name.
  EXPECT_EQ(entries_in(root.path()), 1u);
  EXPECT_EQ(created->db.path(), dir / "messenger.db");
  EXPECT_TRUE(unlock_full(store, dir, std::nullopt).has_value());
}

TEST(TrustRank, ExactNamesOnly) {
  // Rank 0 stands for any text that is not one of the four names. Case and spaces count here, so
  // "verified" and "Blocked " with its trailing space both give 0.
  const std::pair<std::string_view, uint8_t> cases[] = {
      {"Unverified", 1}, {"Verified", 2}, {"IdentityChanged", 3}, {"Blocked", 4},
      {"verified", 0},   {"", 0},         {"Blocked ", 0}};
  for (auto [text, rank] : cases) EXPECT_EQ(trust_rank(text), rank) << text;
}

}  // namespace
