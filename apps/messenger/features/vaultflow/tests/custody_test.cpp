/*
 * Checks how a profile's vault key is created, stored, found again and dropped, and how
 * profile.meta.json is written and read. Most custody tests take one path: establish_profile_key
 * makes a key, meta_of turns the result into metadata, and resolve_vault_key has to produce the
 * same key from that metadata, the keystore and the profile directory. The TAVRIN_DISABLE_KEYRING
 * switch and the in-memory keystore together decide where a random key ends up, so a guard for the
 * switch has to be in place before the call it should affect. Several tests change one ProfileMeta
 * step by step, which makes the order of their checks matter.
 */
#include "messenger_app/vaultflow/custody.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "file_text.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_vault/container.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using messenger_app::testing::EnvGuard;
using messenger_app::testing::file_text;
using messenger_app::testing::MemoryKeystore;
using messenger_app::testing::TempDir;
using namespace messenger_app::vaultflow;

constexpr std::array<uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The stream is a temporary, so it is flushed and closed by the end of the statement and a caller
// can read the file straight away. Existing content is truncated, which lets a test write the same
// path again and again.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

// The mask drops the file type bits, so a regular file that only its owner may read and write
// compares equal to 0600.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The metadata a new profile gets from an established key.
ProfileMeta meta_of(const EstablishedProfileKey& key) {
  // The cost fields keep their defaults, 65536, 3 and 4, which are the costs the tests here pass
  // when they establish a key that should succeed.
  ProfileMeta meta;
  meta.salt.assign(kSalt.begin(), kSalt.end());
  meta.created_at_ms = 1700000000000;
  meta.password_skipped = key.password_skipped;
  // Cloned rather than moved, because key is const and callers go on comparing against it after
  // the metadata is built.
  if (key.device_key_hex) meta.device_key_hex = key.device_key_hex->clone();
  meta.key_id = key.key_id;
  meta.key_in_keyring = key.key_in_keyring;
  meta.keyring_bypassed = key.keyring_bypassed;
  return meta;
}

TEST(ProfileKeyCustody, PasswordKeyIsArgon2idOfThePasswordAndLeavesTheKeyringAlone) {
  MemoryKeystore store;
  auto key = establish_profile_key(store, "correct horse", kSalt, 65536, 3, 4);
  ASSERT_TRUE(key.has_value());
  // Derives the key a second time, straight from the container library, so the test pins the exact
  // KDF input: password bytes, salt and the three costs in this order.
  auto expected = messenger_vault::container::derive_vault_key(base::as_bytes("correct horse"),
                                                               kSalt, 65536, 3, 4);
  EXPECT_EQ(key->key, *expected);
  EXPECT_FALSE(key->key_id || key->password_skipped || key->key_in_keyring ||
               key->keyring_bypassed || key->device_key_hex);
  EXPECT_EQ(store.size(), 0u);

  // Memory cost drops from 65536 to 1024 while the other two costs stay the same. The call must
  // return an error, not a key from a cheaper derivation.
  auto weak = establish_profile_key(store, "pw", kSalt, 1024, 3, 4);
  ASSERT_FALSE(weak.has_value());
  EXPECT_EQ(display(weak.error()), "backup error: kdf failure or weak parameters");
}

TEST(ProfileKeyCustody, RandomKeyCustodyByKeyringState) {
  // An empty error means the key must be established. The in_keyring column is read only for such
  // rows, since a failing row leaves the loop body early.
  struct Case {
    const char* name;
    bool available;
    bool flip_reads;
    bool switched_off;
    std::optional<AppError::Kind> error;
    bool in_keyring;
  };
  // The last row separates the switch from a missing keyring: the keyring would work, yet the
  // store must stay empty. Without the switch, a missing keyring is an error and there is no
  // silent fallback to a key on disk.
  const Case cases[] = {
      {"keyring holds it", true, false, false, std::nullopt, true},
      {"no keyring", false, false, false, AppError::Kind::KeyringUnavailable, false},
      {"keyring returns other bytes", true, true, false, AppError::Kind::KeyringMismatch, false},
      {"no keyring, switch set", false, false, true, std::nullopt, false},
      {"switch set, keyring never touched", true, false, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guard and store are created anew for each row, so no entry or switch setting from one row
    // can decide the next.
    EnvGuard env("TAVRIN_DISABLE_KEYRING", c.switched_off ? "1" : nullptr);
    MemoryKeystore store;
    store.set_available(c.available);
    store.set_flip_reads(c.flip_reads);
    auto key = establish_profile_key(store, std::nullopt, kSalt, 65536, 3, 4);
    if (c.error) {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().kind, *c.error);
      // In the mismatch row the key was written and then read back differently, so an empty store
      // here means the bad entry was taken out again.
      EXPECT_EQ(store.size(), 0u);
      continue;
    }
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(key->password_skipped);
    ASSERT_TRUE(key->key_id.has_value());
    // The id exists even when the key goes to disk. A later move into the keyring can then use it
    // without changing the metadata's key_id.
    EXPECT_EQ(key->key_id->size(), 32u);
    EXPECT_EQ(key->key_in_keyring, c.in_keyring);
    // The two flags are opposites only at the time the key is established. After an on-disk key
    // has moved into the keyring, both are true.
    EXPECT_EQ(key->keyring_bypassed, !c.in_keyring);
    if (c.in_keyring) {
      // The keyring entry holds the raw key bytes, while the on-disk form checked below is their
      // hex text.
      EXPECT_EQ(*store.entry(*key->key_id),
                base::Bytes(key->key.view().begin(), key->key.view().end()));
      EXPECT_FALSE(key->device_key_hex.has_value());
    } else {
      EXPECT_EQ(store.size(), 0u);
      ASSERT_TRUE(key->device_key_hex.has_value());
      EXPECT_EQ(base::as_text(key->device_key_hex->view()), to_hex(key->key.view()));
    }
  }
}

// The steps share one store and one meta, and each damages them further, so they can't be
// reordered. They separate two errors: KeyWithheld when the key can't be had from the keyring,
// MetaInvalid when the entry or the metadata is malformed.
TEST(ProfileKeyCustody, KeyringCustodyRoundTripAndItsFailures) {
  TempDir dir;
  MemoryKeystore store;
  auto established = MUST(establish_profile_key(store, std::nullopt, kSalt, 65536, 3, 4));
  ProfileMeta meta = meta_of(established);
  // A password passed for a profile that skipped it is ignored and causes no error.
  auto key = resolve_vault_key(store, dir.path(), meta, "ignored password");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, established.key);

  {
    // The entry is still in the store here, so the switch alone causes the refusal. The block ends
    // the guard before the next steps, which need the keyring to be read.
    EnvGuard off("TAVRIN_DISABLE_KEYRING", "1");
    EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, std::nullopt).error().kind,
              AppError::Kind::KeyWithheld);
  }
  // One byte below and one above the 32-byte key length, so neither padding nor truncation can
  // pass for a valid key.
  for (size_t length : {31u, 33u}) {
    store.put_entry(*meta.key_id, messenger_app::testing::byte_range(length));
    EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, std::nullopt).error().kind,
              AppError::Kind::MetaInvalid);
  }
  store.remove(*meta.key_id);
  EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, std::nullopt).error().kind,
            AppError::Kind::KeyWithheld);
  // The metadata still says the key is in the keyring but no longer names an entry, which is a
  // contradiction in the metadata and not a withheld key.
  meta.key_id.reset();
  EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, std::nullopt).error().kind,
            AppError::Kind::MetaInvalid);
}

TEST(ProfileKeyCustody, OnDiskKeyMovesIntoTheKeyringOnceItIsUsable) {
  TempDir dir;
  MemoryKeystore store;
  // Declared outside the block because the key is compared again after the switch has changed.
  std::optional<EstablishedProfileKey> established;
  ProfileMeta meta;
  {
    auto off = messenger_app::testing::keyring_switched_off();
    established = MUST(establish_profile_key(store, std::nullopt, kSalt, 65536, 3, 4));
    meta = meta_of(*established);
    // The metadata has to be on disk first, since the later move is checked against the rewritten
    // profile.meta.json.
    ASSERT_TRUE(persist_profile_meta(dir.path(), meta).has_value());
    // While the switch is set the key stays where it is.
    EXPECT_EQ(*resolve_vault_key(store, dir.path(), meta, std::nullopt), established->key);
    EXPECT_EQ(store.size(), 0u);
  }
  auto on = messenger_app::testing::keyring_switched_on();
  // This call does more than return the key: it stores it in the keyring, updates meta through the
  // reference and rewrites the file. The checks below cover each of these effects.
  EXPECT_EQ(*resolve_vault_key(store, dir.path(), meta, std::nullopt), established->key);
  EXPECT_TRUE(meta.key_in_keyring);
  EXPECT_FALSE(meta.device_key_hex.has_value());
  EXPECT_EQ(meta.key_id, established->key_id);
  // This flag stays set after the move, so it must not be read as the key's present location;
  // key_in_keyring tells that.
  EXPECT_TRUE(meta.keyring_bypassed);
  EXPECT_EQ(*read_profile_meta(dir.path()), meta);
  EXPECT_EQ(file_text(dir.path() / "profile.meta.json").find(to_hex(established->key.view())),
            std::string::npos);
  // Now a keyring-custody profile.
  EXPECT_EQ(*resolve_vault_key(store, dir.path(), meta, std::nullopt), established->key);
}

TEST(ProfileKeyCustody, OnDiskKeyText) {
  TempDir dir;
  MemoryKeystore store;
  auto off = messenger_app::testing::keyring_switched_off();
  std::string hex = to_hex(messenger_app::testing::test_key(0xab).view());
  struct Case {
    std::string text;
    bool accepted;
  };
  std::string upper = hex;
  for (char& c : upper) c = char(toupper(c));
  // For a 32-byte key the text is 64 digits in either case. The refused rows have 63 digits, 65
  // digits, and 64 characters of which two are not hex.
  const Case cases[] = {{hex, true},
                        {upper, true},
                        {hex.substr(1), false},
                        {hex + "a", false},
                        {"zz" + hex.substr(2), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProfileMeta meta;
    meta.salt.assign(kSalt.begin(), kSalt.end());
    meta.password_skipped = true;
    meta.device_key_hex = base::SecretBytes(base::as_bytes(c.text));
    auto key = resolve_vault_key(store, dir.path(), meta, std::nullopt);
    EXPECT_EQ(key.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*key, messenger_app::testing::test_key(0xab));
    } else {
      EXPECT_EQ(key.error().kind, AppError::Kind::MetaInvalid);
    }
  }
}

TEST(ProfileKeyCustody, PasswordCustodyChecksSaltThenPassword) {
  TempDir dir;
  MemoryKeystore store;
  ProfileMeta meta;
  meta.salt.assign(kSalt.begin(), kSalt.end());
  EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, std::nullopt).error().kind,
            AppError::Kind::PasswordRequired);
  meta.m_cost = 8;
  EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, "pw").error().kind, AppError::Kind::Backup);
  // The salt is now 15 bytes and no password is given. Getting MetaInvalid instead of
  // PasswordRequired shows that the salt is checked first, so a user isn't asked for a password
  // that could not help.
  meta.salt.pop_back();
  EXPECT_EQ(resolve_vault_key(store, dir.path(), meta, std::nullopt).error().kind,
            AppError::Kind::MetaInvalid);
}

TEST(ProfileKeyCustody, ForgettingDeletesOnlyAKeyringEntry) {
  TempDir dir;
  MemoryKeystore store;
  ProfileMeta meta = meta_of(MUST(establish_profile_key(store, std::nullopt, kSalt, 65536, 3, 4)));
  // forget_device_key is given only the store and the directory, so it learns which entry to
  // delete from the metadata saved here.
  ASSERT_TRUE(persist_profile_meta(dir.path(), meta).has_value());
  store.put_entry("other", messenger_app::testing::byte_range(32));
  forget_device_key(store, dir.path());
  EXPECT_FALSE(store.entry(*meta.key_id).has_value());
  EXPECT_TRUE(store.entry("other").has_value());
}

TEST(ProfileMetaFile, WrittenIndentedWithEveryFieldAndMode0600) {
  TempDir dir;
  ProfileMeta meta;
  // A two-byte salt passes both writing and reading. The length is judged in resolve_vault_key,
  // which refuses 15 bytes.
  meta.salt = {1, 2};
  meta.created_at_ms = 5;
  ASSERT_TRUE(persist_profile_meta(dir.path(), meta).has_value());
  // The whole text is pinned: field order, two-space indent, explicit nulls for unset optional
  // fields and no newline at the end.
  EXPECT_EQ(file_text(dir.path() / "profile.meta.json"),
            "{\n  \"network\": \"Mainnet\",\n  \"salt\": [\n    1,\n    2\n  ],\n"
            "  \"m_cost\": 65536,\n  \"t_cost\": 3,\n  \"p_cost\": 4,\n"
            "  \"created_at_ms\": 5,\n  \"password_skipped\": false,\n"
            "  \"device_key_hex\": null,\n  \"key_id\": null,\n  \"key_in_keyring\": false,\n"
            "  \"keyring_bypassed\": false,\n  \"descriptor\": null\n}");
  EXPECT_EQ(mode_of(dir.path() / "profile.meta.json"), 0600u);
  EXPECT_EQ(*read_profile_meta(dir.path()), meta);
}

TEST(ProfileMetaFile, ReplacedByRenameNeverRewrittenInPlace) {
  TempDir dir;
  ProfileMeta meta;
  meta.salt = {1};
  ASSERT_TRUE(persist_profile_meta(dir.path(), meta).has_value());
  // A second name for the old file keeps the old content: the new one is a new file.
  std::filesystem::create_hard_link(dir.path() / "profile.meta.json", dir.path() / "old");
  // 99 serves as a marker. Both names would share one inode if the file were rewritten in place,
  // and the marker would then show up under "old" as well.
  meta.created_at_ms = 99;
  ASSERT_TRUE(persist_profile_meta(dir.path(), meta).has_value());
  EXPECT_EQ(read_profile_meta(dir.path())->created_at_ms, 99u);
  EXPECT_EQ(file_text(dir.path() / "old").find("99"), std::string::npos);

  // A failed write leaves neither a torn file nor a temporary one behind.
  TempDir blocked;
  // A directory already holding the target name makes the final replacement fail. The one entry
  // counted below is this directory; a leftover temporary file would make it two.
  std::filesystem::create_directory(blocked.path() / "profile.meta.json");
  auto failed = persist_profile_meta(blocked.path(), meta);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, AppError::Kind::Io);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(blocked.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ProfileMetaFile, OptionalFieldsDefaultAndRequiredOnesAreRequired) {
  TempDir dir;
  const std::string required[] = {"\"network\":\"Testnet\"",
                                  "\"salt\":[1]",
                                  "\"m_cost\":1",
                                  "\"t_cost\":1",
                                  "\"p_cost\":1",
                                  "\"created_at_ms\":1",
                                  "\"password_skipped\":true"};
  // Builds an object without the field at index skip. The fields have indexes 0 to 6, so 99 leaves
  // none out. The size test avoids a leading comma when the first field is skipped, and extra must
  // bring its own comma.
  auto object = [&](size_t skip, std::string extra) {
    std::string text = "{";
    for (size_t i = 0; i < std::size(required); ++i) {
      if (i == skip) continue;
      if (text.size() > 1) text += ",";
      text += required[i];
    }
    return text + extra + "}";
  };
  write_text(dir.path() / "profile.meta.json", object(99, ",\"unknown\":{\"x\":1}"));
  auto meta = read_profile_meta(dir.path());
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->network, messenger_vault::container::Network::Testnet);
  EXPECT_FALSE(meta->device_key_hex || meta->key_id || meta->key_in_keyring ||
               meta->keyring_bypassed || meta->descriptor);
  for (size_t skip = 0; skip < std::size(required); ++skip) {
    SCOPED_TRACE(required[skip]);
    write_text(dir.path() / "profile.meta.json", object(skip, ""));
    EXPECT_EQ(read_profile_meta(dir.path()).error().kind, AppError::Kind::MetaInvalid);
  }
  // This text lacks both address and legacy_import. Adding only the address makes it readable with
  // legacy_import false, so the address is required and the flag has a default.
  const std::string descriptor =
      "\"schema_version\":2,\"profile_mode_version\":1,\"derivation_scheme_version\":1,"
      "\"kind_tag\":1,\"mode_tag\":1,\"root_source_tag\":1,\"custody_tag\":1,"
      "\"network\":\"Mainnet\",\"compartment_kind\":\"\",\"identity_pub_hex\":\"\","
      "\"identity_fingerprint_hex\":\"\"";
  write_text(dir.path() / "profile.meta.json",
             object(99, ",\"descriptor\":{" + descriptor + ",\"address\":\"mb-1\"}"));
  meta = read_profile_meta(dir.path());
  ASSERT_TRUE(meta.has_value());
  EXPECT_FALSE(meta->descriptor->legacy_import);
  write_text(dir.path() / "profile.meta.json", object(99, ",\"descriptor\":{" + descriptor + "}"));
  // The descriptor is optional as a whole, but one that is present and incomplete fails the entire
  // metadata read.
  EXPECT_EQ(read_profile_meta(dir.path()).error().kind, AppError::Kind::MetaInvalid);
  EXPECT_FALSE(read_descriptor(dir.path()).has_value());
  // A missing file gives Io while malformed content gives MetaInvalid, so callers can tell the two
  // apart.
  std::filesystem::remove(dir.path() / "profile.meta.json");
  EXPECT_EQ(read_profile_meta(dir.path()).error().kind, AppError::Kind::Io);
}

TEST(ProfileKeyCustody, DatabaseFilesRestrictedToTheOwner) {
  TempDir dir;
  auto db = dir.path() / "messenger.db";
  write_text(db, "x");
  write_text(dir.path() / "messenger.db-wal", "x");
  // Sets a known starting mode whatever the umask was. Only the database path is passed on, so
  // secure_db_files has to find the -wal file beside it by itself.
  chmod(db.c_str(), 0644);
  chmod((dir.path() / "messenger.db-wal").c_str(), 0644);
  secure_db_files(db);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "messenger.db-wal"), 0600u);
}

}  // namespace
