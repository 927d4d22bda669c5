/*
 * Seals messenger profiles into backup files, reads them back through import and inspection, and
 * checks what arrives and what a refusal leaves alone. Profile gives a test a database, a history
 * key and an attachment directory in a temporary place; backup_of and restore_into carry bytes
 * between such profiles under one password. The seed byte decides the identity and the key fill
 * the local key, so two profiles can share one and differ in the other. Creation times are small
 * fixed numbers, because importing data raises a stored floor that later copies are measured
 * against, so the order of calls matters.
 */
#include "messenger_app/vaultflow/backup.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <functional>
#include <map>

#include "core_crypto/root_kdf.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/testing/backup_fixture.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/media_export.h"
#include "messenger_app/vaultflow/restore.h"
#include "messenger_vault/container.h"
#include "messenger_vault/seed.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::vaultflow;
using messenger_vault::container::BackupError;
using messenger_vault::container::Network;
namespace fs = std::filesystem;

constexpr std::string_view kPassword = "backup password";
// The leading false leaves the wallet out. The four flags only have an effect when a history key
// is handed over as well: with a null key the same selection gives a backup that carries the
// binding alone.
constexpr BackupSelection kEverythingBackedUp{false, {true, true, true, true}};
constexpr BackupSelection kContactsOnly{false, {.contacts = true}};

// A profile directory holding one identity: its database and its attachments.
struct Profile {
  // Profiles built with the same seed_first are one identity on different machines, while key_fill
  // sets the key their history is stored under. The comma expression creates the directory before
  // the database is opened in it. The attachments directory is only named here, not created.
  Profile(const fs::path& dir, uint8_t seed_first, uint8_t key_fill)
      : media(dir / "attachments"),
        key(history_key(key_fill)),
        db((fs::create_directories(dir), identity_db(dir / "messenger.db", seed_first))) {}
  fs::path media;
  ProfileKey key;
  store::EncryptedDb db;
};

// Passing a null key makes a backup without history data. A failure is recorded without stopping
// the test, and empty bytes come back, since the fatal gtest assertions cannot be used in a
// function that returns a value.
base::Bytes backup_of(Profile& p, const BackupSelection& selection, uint64_t at,
                      const ProfileKey* key) {
  auto made = create_backup_full_at(p.db, kPassword, Network::Mainnet, "tavrin-desktop", selection,
                                    key, p.media, at);
  if (!made) ADD_FAILURE() << display(made.error());
  return made ? std::move(made).value() : base::Bytes{};
}

// Hands the result back unopened so that a test can look at the error of a refused import. The
// file is imported under the key of the receiving profile, not the key it was backed up with.
Result<ImportCounts> restore_into(Profile& p, base::ByteView file,
                                  std::string_view password = kPassword) {
  return import_backup_into(p.db, p.key, p.media, file, password, Network::Mainnet);
}

// Reads a profile through its own key, which gives plain content that can be compared between two
// profiles whose stored bytes differ. Media comes from the attachment directory by a separate call
// and is joined in here.
DataExport everything_of(Profile& p) {
  DataExport data = MUST(export_data(p.db, p.key, kEverythingBackedUp.data));
  data.media = MUST(export_media(p.media, p.key));
  return data;
}

// A missing row gives false just as a current session does, so a false answer does not prove that
// the session is still there.
bool session_stale(store::EncryptedDb& db, std::string_view contact) {
  std::optional<store::CryptoSessionRow> row =
      MUST(store::get_crypto_session(db, contact, "primary"));
  return row.has_value() && row->stale_after_restore;
}

// Four Argon2id runs: the backup, a wrong password, a damaged body, the restore.
TEST(ProfileBackup, RestoresIntoAFreshDirectoryFieldByField) {
  TempDir root;
  Profile donor(root.path() / "donor", 1, 0x11);
  populate(donor.db, donor.key, donor.media);
  base::Bytes file = backup_of(donor, kEverythingBackedUp, 2000, &donor.key);

  // The identity restored from its phrase on another machine: same seed, its own keys.
  Profile fresh(root.path() / "fresh", 1, 0x22);
  base::Bytes session = byte_range(8);
  // This session exists before the import, so the checks at the end can show that restoring data
  // marks it stale rather than leaving it usable.
  MUST(store::put_crypto_session(fresh.db, {.contact_id = "bob",
                                            .device_id = "primary",
                                            .session_id = "s-bob",
                                            .session_blob = session,
                                            .trust_state = "Unverified",
                                            .safety_number_hash = "y"}));

  auto wrong = restore_into(fresh, file, "not the password");
  // The fatal form stops the test here if the import succeeded, before error() is asked of a
  // result that holds a value.
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, AppError::Kind::Backup);
  EXPECT_EQ(wrong.error().backup, BackupError::WrongPassword);
  EXPECT_TRUE(MUST(store::list_crypto_contacts(fresh.db)).empty());
  // One byte of the body changed fails its decryption as a wrong password does, and the answer
  // says that it may be either; a header that is no container's is named as such.
  base::Bytes damaged_body = file;
  // The middle of the file lies in the encrypted body, where a single flipped bit is enough to
  // fail authentication.
  damaged_body[damaged_body.size() / 2] ^= 0x01;
  base::Bytes damaged_magic = file;
  damaged_magic[0] ^= 0x01;
  EXPECT_EQ(display(restore_into(fresh, damaged_body).error()),
            "backup error: wrong password or damaged file");
  EXPECT_EQ(display(restore_into(fresh, damaged_magic).error()),
            "backup error: not a .tavbak container (bad magic)");
  // Still no contacts after three refusals, so none of them left a partial import behind for the
  // real one to build on.
  EXPECT_TRUE(MUST(store::list_crypto_contacts(fresh.db)).empty());

  auto counts = restore_into(fresh, file);
  ASSERT_TRUE(counts.has_value()) << display(counts.error());
  EXPECT_EQ(*counts, (ImportCounts{.threads = 1, .messages = 5, .contacts = 2, .media = 1}));

  // The donor's data was kept under the 0x11 key and is read here under the 0x22 key, so equality
  // shows that the import stored it anew under the receiver's key.
  expect_same(everything_of(fresh), everything_of(donor));

  // A restored history no longer matches the ratchet state of the old session, so sending on it is
  // blocked. The floor takes the creation time inside the backup, 2000, and not the time of the
  // import.
  EXPECT_TRUE(session_stale(fresh.db, "bob"));
  EXPECT_FALSE(MUST(store::crypto_session_send_allowed(fresh.db, "bob", "primary")));
  EXPECT_EQ(MUST(backup_import_floor_ms(fresh.db)), 2000u);
}

// Six Argon2id runs.
TEST(ProfileBackup, RefusesAnotherIdentityAndCopiesOlderThanTheFloor) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  populate(owner.db, owner.key, owner.media);
  // The two copies differ only in their creation time, so the later refusal of this one can come
  // from nothing but its age.
  base::Bytes older = backup_of(owner, kContactsOnly, 1000, &owner.key);
  base::Bytes newer = backup_of(owner, kContactsOnly, 2000, &owner.key);

  // Seed byte 50 instead of 1 makes this another identity. The password is right, so the container
  // opens and the refusal rests on the binding inside it.
  Profile stranger(root.path() / "stranger", 50, 0x33);
  auto foreign = restore_into(stranger, newer);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind, AppError::Kind::BackupIdentityMismatch);
  std::string owner_address = MUST(BackupBinding::of(owner.db)).address;
  std::string stranger_address = MUST(BackupBinding::of(stranger.db)).address;
  EXPECT_NE(owner_address, stranger_address);
  // The error carries both addresses, the one named by the backup and the one of the open profile,
  // so that the message can tell the user which identity the file belongs to.
  EXPECT_EQ(foreign.error().backup_address, owner_address);
  EXPECT_EQ(foreign.error().profile_address, stranger_address);
  EXPECT_NE(display(foreign.error()).find(owner_address), std::string::npos);
  EXPECT_TRUE(MUST(store::list_crypto_contacts(stranger.db)).empty());

  // Into the owner's own profile: the newer copy twice, then the older one.
  for (int i = 0; i < 2; ++i) {
    // The second round imports a copy exactly as old as the floor the first one set: 2000 is not
    // below 2000, so it passes. Both contacts were already in the owner's database and are counted
    // all the same.
    auto again = restore_into(owner, newer);
    ASSERT_TRUE(again.has_value()) << display(again.error());
    EXPECT_EQ(again->contacts, 2u);
  }
  auto stale = restore_into(owner, older);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, AppError::Kind::BackupOlderThanFloor);
  // The floor stands at 2000 from the imports above, and 1000 is below it. Both numbers travel in
  // the error.
  EXPECT_EQ(stale.error().backup_created_ms, 1000u);
  EXPECT_EQ(stale.error().floor_ms, 2000u);
}

// Two Argon2id runs.
TEST(ProfileBackup, ABindingOnlyBackupChangesNothingButTheRotationHint) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  populate(owner.db, owner.key, owner.media);
  // The rotation index is stored as four big-endian bytes, here the number 3.
  MUST(store::put_blob(owner.db, "reg_rotation_index", base::Bytes{0, 0, 0, 3}));
  // The selection asks for everything, but the null key leaves the history data out and only the
  // binding with its rotation hint goes into the file.
  base::Bytes file = backup_of(owner, kEverythingBackedUp, 3000, nullptr);

  Profile fresh(root.path() / "fresh", 1, 0x22);
  base::Bytes session = byte_range(8);
  MUST(store::put_crypto_session(fresh.db, {.contact_id = "bob",
                                            .device_id = "primary",
                                            .session_id = "s-bob",
                                            .session_blob = session,
                                            .trust_state = "Unverified",
                                            .safety_number_hash = "y"}));
  auto counts = restore_into(fresh, file);
  ASSERT_TRUE(counts.has_value()) << display(counts.error());
  // With no data in the file nothing counts as imported. The floor therefore stays unset despite
  // the creation time of 3000, and the existing session is not marked stale.
  EXPECT_EQ(*counts, ImportCounts{});
  EXPECT_EQ(MUST(backup_import_floor_ms(fresh.db)), std::nullopt);
  EXPECT_FALSE(session_stale(fresh.db, "bob"));
  // The rotation from the backup goes into an entry of its own as a hint, with the same four
  // bytes, instead of being written as the profile's own rotation index.
  EXPECT_EQ(*store::get_blob(fresh.db, "reg_rotation_backup_hint.v1"), (base::Bytes{0, 0, 0, 3}));
  EXPECT_TRUE(MUST(store::list_crypto_contacts(fresh.db)).empty());
}

// Two Argon2id runs: damaged data is an error, not a backup without data.
TEST(ProfileBackup, DamagedDataIsRefusedAndNothingIsWritten) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  messenger_vault::container::BackupPayload payload;
  // The binding is the owner's real one, so the identity check passes and the import gets as far
  // as the damaged data.
  std::string binding = wire_json::to_json(MUST(BackupBinding::of(owner.db)));
  payload.manifest = {2, base::Bytes(binding.begin(), binding.end())};
  // JSON cut off inside its first key. The container around it is sealed correctly with the right
  // password, so the failure can only come from parsing what was decrypted.
  payload.app_data = {1, base::Bytes{'{', '"', 't'}};
  messenger_vault::container::BackupMeta meta;
  meta.app_id = "tavrin-messenger";
  meta.created_at_ms = 5000;
  base::Bytes file =
      MUST(messenger_vault::container::seal(payload, base::as_bytes(kPassword), meta));

  auto imported = restore_into(owner, file);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().kind, AppError::Kind::Backup);
  EXPECT_EQ(imported.error().backup, BackupError::Corrupt);
  // The file was created at 5000, yet no floor is set: it may rise only when data was really
  // imported, or a damaged copy would shut out good older ones.
  EXPECT_EQ(MUST(backup_import_floor_ms(owner.db)), std::nullopt);
}

// Two Argon2id runs.
TEST(ProfileBackup, TheWalletCheckNeedsTheSeedOnlyForAStoredPaymentSeed) {
  TempDir root;
  BackupSelection with_wallet{.include_wallet = true};

  // An enrolled device has an identity root and no seed.
  store::EncryptedDb seedless = MUST(store::EncryptedDb::open(root.path() / "s.db", test_key(3)));
  // Built from a detached root and a second secret, with no seed to derive from. persist() writes
  // these into the database directly, without a profile directory around it.
  SeedlessEnrollment enrollment{
      messenger_app::registration::IdentityRoot(
          messenger_app::registration::IdentityRoot::DetachedV2{test_key(40)}),
      test_key(80)};
  MUST(store::put_blob(seedless, "account_kind", base::as_bytes("open")));
  MUST(enrollment.persist(seedless));
  // The wallet is asked for, but no payment seed is stored yet, so there is nothing to verify and
  // the backup goes through.
  auto made = create_backup_full_at(seedless, kPassword, Network::Mainnet, "tavrin-desktop",
                                    with_wallet, nullptr, std::nullopt, 1);
  ASSERT_TRUE(made.has_value()) << display(made.error());
  MUST(store::put_blob(seedless, "reg_payment_seed", byte_range(32)));
  // Now a payment seed is stored and no identity seed exists to check it against, so the backup is
  // refused instead of sealing a value that could not be verified.
  auto unverifiable = create_backup_full_at(seedless, kPassword, Network::Mainnet, "x", with_wallet,
                                            nullptr, std::nullopt, 1);
  ASSERT_FALSE(unverifiable.has_value());
  EXPECT_EQ(unverifiable.error().kind, AppError::Kind::MetaInvalid);

  // A seed profile: the payment seed must be the seed's wallet root.
  Profile owner(root.path() / "owner", 1, 0x11);
  // These bytes are not what the wallet derivation gives for this profile's seed, which is
  // reported as a legacy payment seed and not as damaged metadata.
  MUST(store::put_blob(owner.db, "reg_payment_seed", byte_range(31)));
  auto legacy = create_backup_full_at(owner.db, kPassword, Network::Mainnet, "x", with_wallet,
                                      nullptr, std::nullopt, 1);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().kind, AppError::Kind::LegacyPaymentSeed);
  // The same 32 bytes, counting up from 1, that the owner profile was built from with seed byte 1.
  // The wallet root derived from them is therefore the one the check expects.
  messenger_vault::seed::IdentitySeed seed(base::Secret<32>::from(byte_range(32, 1)));
  MUST(store::put_blob(owner.db, "reg_payment_seed",
                       core_crypto::root_kdf::derive_wallet(seed.main_root_ikm().view()).view()));
  auto derived = create_backup_full_at(owner.db, kPassword, Network::Mainnet, "x", with_wallet,
                                       nullptr, std::nullopt, 1);
  EXPECT_TRUE(derived.has_value()) << display(derived.error());
}

TEST(ProfileBackup, TooMuchMediaIsRefusedBeforeAnythingIsSealed) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  populate(owner.db, owner.key, owner.media);
  fs::path big = owner.media / (std::string(64, 'b') + ".tavm");
  // The temporary stream is closed at the end of the statement, so the file exists before it is
  // resized. Resizing then sets its length without writing the content out.
  std::ofstream(big).put('x');
  // This file alone is exactly as large as the limit; the attachment that populate() added takes
  // the sum above it.
  fs::resize_file(big, kMaxBackupMediaBytes);
  auto made = create_backup_full_at(owner.db, kPassword, Network::Mainnet, "tavrin-desktop",
                                    kEverythingBackedUp, &owner.key, owner.media, 1);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, AppError::Kind::BackupTooLarge);
  // The message has to offer a way out, which is to make the backup without media.
  EXPECT_NE(display(made.error()).find("without media"), std::string::npos);
}

// A file larger than any backup can be is refused before it is read.
TEST(ProfileBackup, ARestoreRefusesAFileNoBackupCanBe) {
  size_t size = kMaxBackupFileBytes + 1;
  // Anonymous pages are not backed by memory until they are touched, so a view of this size costs
  // almost nothing as long as the size is checked before the content.
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto refused = restore_from_backup(base::ByteView(static_cast<const uint8_t*>(mapped), size),
                                     kPassword, Network::Mainnet);
  // Unmapped before the assertions, because a failing ASSERT returns from the test and would skip
  // it. The checks below need only the error, not the bytes.
  munmap(mapped, size);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AppError::Kind::BackupTooLarge);
  EXPECT_EQ(refused.error().size, size);
}

// Every file of a profile directory with the hash of its bytes: what an inspection must leave as
// it was. The database's shared-memory index is left out: every reader writes its marks there.
std::map<std::string, size_t> files_of(const fs::path& dir) {
  // The keys are bare file names without their directory, so names must be unique across a
  // profile's subdirectories for each file to have its own entry.
  std::map<std::string, size_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Only the shared-memory file is skipped. The database's write-ahead log stays in the
    // comparison, so a write that has not reached the main file yet is noticed too.
    if (!entry.is_regular_file() || entry.path().string().ends_with("-shm")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // std::hash promises equal results only within one run of a program, which is enough, since
    // both maps being compared are made in the same test.
    files[entry.path().filename().string()] =
        std::hash<std::string>{}(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// An inspection answers what the file holds and refuses what an import would refuse, with the
// import's errors, and leaves the profile's files byte for byte as they were, also a profile
// whose blinding key (which the local binding stores when missing) was not made yet.
TEST(BackupInspection, NamesWhatTheFileHoldsAndRefusesWhatAnImportWouldWritingNothing) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  populate(owner.db, owner.key, owner.media);
  const BackupBinding owner_binding = MUST(BackupBinding::of(owner.db));
  base::Bytes full = backup_of(owner, kEverythingBackedUp, 2000, &owner.key);
  base::Bytes older = backup_of(owner, kContactsOnly, 1000, &owner.key);
  base::Bytes binding_only = backup_of(owner, kEverythingBackedUp, 1500, nullptr);

  Profile fresh(root.path() / "fresh", 1, 0x22);
  // Takes the key away so that working out the local binding finds it missing. The inspections
  // below must manage without storing a new one.
  MUST(store::delete_blob(fresh.db, "blinding_key"));
  Profile stranger(root.path() / "stranger", 50, 0x33);
  // Worked out before the directory is first hashed, since computing a binding may itself store a
  // blinding key.
  const std::string stranger_address = MUST(BackupBinding::of(stranger.db)).address;
  MUST(raise_backup_import_floor_ms(stranger.db, 1200));  // another copy came in before

  // A binding that is no identity's: a copy made before backups named their identity.
  messenger_vault::container::BackupPayload unbound_payload;
  // An empty JSON object parses, but names no identity, so this file fails on the missing binding
  // and not on damage.
  unbound_payload.manifest = {2, base::Bytes{'{', '}'}};
  messenger_vault::container::BackupMeta meta;
  meta.app_id = "tavrin-messenger";
  meta.network = Network::Mainnet;
  meta.created_at_ms = 3000;
  base::Bytes unbound =
      MUST(messenger_vault::container::seal(unbound_payload, base::as_bytes(kPassword), meta));

  base::Bytes damaged = full;
  damaged[damaged.size() / 2] ^= 0x01;
  base::Bytes truncated(full.begin(), full.begin() + 40);
  base::Bytes newer_version = full;
  // Byte 11 belongs to a version field of the header, as the expected refusal shows. The password
  // is right, so the version alone is what stops the inspection.
  newer_version[11] = 2;

  const auto contents = inspect_backup(fresh.db, full, kPassword, Network::Mainnet);
  ASSERT_TRUE(contents.has_value()) << display(contents.error());
  // The binding read from the file must equal the one the owner's database gave, although it is
  // inspected through another profile of the same identity.
  EXPECT_EQ(*contents, (BackupContents{.binding = owner_binding,
                                       .network = Network::Mainnet,
                                       .created_at_ms = 2000,
                                       .threads = 1,
                                       .messages = 5,
                                       .contacts = 2,
                                       .groups = 1,
                                       .media = 1}));
  const auto bare = inspect_backup(fresh.db, binding_only, kPassword, Network::Mainnet);
  ASSERT_TRUE(bare.has_value()) << display(bare.error());
  // The counts not named here keep their defaults, which is how a file without data is reported.
  EXPECT_EQ(*bare,
            (BackupContents{
                .binding = owner_binding, .network = Network::Mainnet, .created_at_ms = 1500}));

  // Profile and file are held by reference, so the objects declared above must outlive the table.
  // The refusal is an owned string because some of the messages are composed at run time.
  struct Case {
    const char* what;
    Profile& profile;
    const base::Bytes& file;
    std::string_view password;
    Network network;
    std::string refusal;
  };
  // Each row spoils one thing and leaves the rest valid, so the message names that cause. In the
  // last row the stranger's floor is 1200 and the file dates from 2000, so age cannot be the
  // reason.
  const Case cases[] = {
      {"a wrong password", fresh, full, "not the password", Network::Mainnet,
       "backup error: wrong password or damaged file"},
      {"a changed byte", fresh, damaged, kPassword, Network::Mainnet,
       "backup error: wrong password or damaged file"},
      {"a cut file", fresh, truncated, kPassword, Network::Mainnet,
       "backup error: corrupt or truncated container"},
      {"a newer container", fresh, newer_version, kPassword, Network::Mainnet,
       "backup error: unsupported container/KDF version"},
      {"another network", fresh, full, kPassword, Network::Testnet, "backup error: wrong network"},
      {"no identity named", fresh, unbound, kPassword, Network::Mainnet,
       display(AppError(AppError::Kind::BackupUnbound))},
      {"another identity", stranger, full, kPassword, Network::Mainnet,
       display(AppError::backup_identity_mismatch(owner_binding.address, stranger_address))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parent of the attachments directory is the profile directory itself, so the database is
    // hashed along with the media.
    const auto before = files_of(c.profile.media.parent_path());
    auto refused = inspect_backup(c.profile.db, c.file, c.password, c.network);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(display(refused.error()), c.refusal);
    EXPECT_EQ(files_of(c.profile.media.parent_path()), before);
  }

  // Older than the copy the owner imported last.
  MUST(raise_backup_import_floor_ms(owner.db, 2000));
  // This runs after the table because the floor was just raised to 2000, which turns the copy from
  // 1000 into a refused one.
  auto stale = inspect_backup(owner.db, older, kPassword, Network::Mainnet);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, AppError::Kind::BackupOlderThanFloor);

  // What was inspected imports as before, and only the import writes.
  EXPECT_EQ(store::get_blob(fresh.db, "blinding_key"), std::nullopt);
  EXPECT_EQ(MUST(backup_import_floor_ms(fresh.db)), std::nullopt);
  EXPECT_TRUE(MUST(store::list_crypto_contacts(fresh.db)).empty());
  // The same bytes that were inspected are imported last, since the checks above need a profile
  // nothing was written to. Only now does the floor appear, at the file's 2000.
  auto counts = restore_into(fresh, full);
  ASSERT_TRUE(counts.has_value()) << display(counts.error());
  EXPECT_EQ(counts->messages, 5u);
  EXPECT_EQ(MUST(backup_import_floor_ms(fresh.db)), 2000u);
}

TEST(BackupBinding, NamesTheIdentityAndARotationAboveZero) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  BackupBinding binding = MUST(BackupBinding::of(owner.db));
  EXPECT_EQ(binding.kind, "tavrin.backup-binding.v1");
  EXPECT_EQ(binding.compartment_kind, "open");
  EXPECT_EQ(binding.identity_fingerprint_hex.size(), 64u);
  EXPECT_TRUE(binding.address.starts_with("mb-"));
  // Without a rotation the field is left out of the JSON altogether and not written as null or
  // zero.
  EXPECT_EQ(wire_json::to_json(binding).find("rotation_hint"), std::string::npos);
  struct Case {
    base::Bytes entry;
    std::optional<uint32_t> hint;
  };
  // Only an entry of exactly four bytes counts, read big-endian, and zero means no rotation. So 0,
  // 0, 1, 2 gives 1 * 256 + 2 = 258, while three or five bytes give no hint and no error.
  const Case cases[] = {{{0, 0, 0, 0}, std::nullopt},
                        {{0, 0, 7}, std::nullopt},
                        {{0, 0, 1, 2}, 258},
                        {{0, 0, 0, 0, 1}, std::nullopt}};
  for (const Case& c : cases) {
    MUST(store::put_blob(owner.db, "reg_rotation_index", c.entry));
    EXPECT_EQ(MUST(BackupBinding::of(owner.db)).rotation_hint, c.hint);
  }
}

TEST(BackupImportFloor, NeverGoesDownAndIgnoresOtherLengths) {
  TempDir root;
  Profile owner(root.path() / "owner", 1, 0x11);
  // Seven bytes are not a valid floor and must read as unset. Taken as a number they would be so
  // large that raising the floor to 500 below would have no effect.
  MUST(store::put_blob(owner.db, kImportFloorKey, base::Bytes(7, 0xFF)));
  EXPECT_EQ(MUST(backup_import_floor_ms(owner.db)), std::nullopt);
  MUST(raise_backup_import_floor_ms(owner.db, 500));
  MUST(raise_backup_import_floor_ms(owner.db, 300));
  EXPECT_EQ(MUST(backup_import_floor_ms(owner.db)), 500u);
  // After 500 and then 300 the stored value is still 500, as eight big-endian bytes: 0x01F4 is 1 *
  // 256 + 244.
  EXPECT_EQ(*store::get_blob(owner.db, kImportFloorKey), (base::Bytes{0, 0, 0, 0, 0, 0, 1, 0xF4}));
}

TEST(HistoryKey, OfADirectoryIsTheKeyUnlockingGives) {
  TempDir root;
  MemoryKeystore keystore;
  DescriptorInputs inputs;
  inputs.account_kind = "open";
  auto created = init_profile_full(
      keystore, root.path() / "p", std::nullopt, Network::Mainnet,
      messenger_vault::seed::IdentitySeed(base::Secret<32>::from(byte_range(32, 1))), inputs);
  ASSERT_TRUE(created.has_value()) << display(created.error());
  // Only the directory and the keystore go in, with no open database, and the result must equal
  // the key that creation returned.
  auto derived = derive_history_key(keystore, root.path() / "p", std::nullopt);
  ASSERT_TRUE(derived.has_value()) << display(derived.error());
  EXPECT_TRUE(*derived == created->history_key);
  // A directory that does not exist is an I/O error, not a missing key.
  EXPECT_EQ(derive_history_key(keystore, root.path() / "none", std::nullopt).error().kind,
            AppError::Kind::Io);
}

}  // namespace
