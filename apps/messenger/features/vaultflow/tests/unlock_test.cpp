/*
 * Checks creating and unlocking profiles, with a password or with a key from the keyring, mostly
 * by how each failure is told apart from the others. A profile is a directory with
 * profile.meta.json beside messenger.db and, after a crash, its log. Tests create one with
 * init_profile_full, change its files or the keyring's state, then unlock it and compare the error
 * and the files on disk. Refused password unlocks must leave those files as they were, while a
 * device key kept on disk may be moved to the keyring even when a later check fails.
 */
#include "messenger_app/vaultflow/unlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "file_text.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_store/kv.h"
#include "messenger_app/testing/profile_test_support.h"
#include "sqlite/connection.h"

namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::file_text;
using messenger_app::testing::MemoryKeystore;
using messenger_app::testing::TempDir;
using namespace messenger_app::vaultflow;
using messenger_vault::container::Network;
using messenger_vault::seed::IdentitySeed;

// The seed is built from a fixed run of bytes, so each profile made here has the same identity.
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
  // All four combinations; only both files together count. The contents do not matter: "{}" and an
  // empty database suffice, although unlocking such a profile would fail.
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
  // A password profile leaves nothing in the keyring.
  EXPECT_EQ(store.size(), 0u);
  std::string before = file_text(dir / "profile.meta.json");

  // A missing password is answered before any derivation, which is why it is not among the three
  // runs counted above.
  auto missing = unlock_profile(store, dir, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, AppError::Kind::PasswordRequired);
  auto wrong = unlock_profile(store, dir, "secret two");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, AppError::Kind::WrongPassword);
  // Neither refusal may rewrite the metadata, or a mistyped password could spoil the next attempt.
  EXPECT_EQ(file_text(dir / "profile.meta.json"), before);

  auto right = unlock_full(store, dir, "secret one");
  ASSERT_TRUE(right.has_value()) << display(right.error());
  EXPECT_EQ(right->profile_key, created->profile_key);
}

// A profile whose database is gone, or was left empty, is reported as such whatever password is
// typed, before any key is derived, and nothing is made in its place: a database made at unlock
// would be keyed with whatever was typed and turn the right password away from then on.
TEST(ProfileUnlock, AMissingOrEmptyDatabaseIsReportedAndNothingIsWritten) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  ASSERT_TRUE(
      init_profile_full(store, dir, "secret one", Network::Mainnet, unlock_seed(), open_identity())
          .has_value());
  const std::string meta = file_text(dir / "profile.meta.json");
  // Each file is written as name:size, so a directory listing can be compared as a plain list of
  // strings.
  const std::string meta_entry = "profile.meta.json:" + std::to_string(meta.size());
  for (bool empty : {false, true}) {
    // The log and its index go too, leaving no earlier commits beside the missing database.
    // Removing a file that is not there is no error, so the second round can run the same loop.
    for (const char* name : {"messenger.db", "messenger.db-wal", "messenger.db-shm"})
      std::filesystem::remove(dir / name);
    // Opening the stream creates the file and nothing is written, so it is zero bytes long.
    if (empty) std::ofstream(dir / "messenger.db").flush();
    // Right and wrong passwords must get the same answer, since the state of the file is judged
    // before the password.
    for (const char* password : {"secret one", "secret two"}) {
      auto refused = unlock_full(store, dir, password);
      ASSERT_FALSE(refused.has_value()) << empty << password;
      EXPECT_EQ(display(refused.error()),
                "the profile's database is missing or empty: restore it from a backup");
      std::vector<std::string> files;
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        files.push_back(entry.path().filename().string() + ":" +
                        std::to_string(entry.file_size()));
      // A directory iterator promises no order, so the names are sorted before the comparison.
      std::sort(files.begin(), files.end());
      std::vector<std::string> expected{meta_entry};
      // "messenger.db:0" sorts before the metadata entry, hence the insertion at the front.
      // Comparing the whole list also catches a log or index file left behind by the attempt.
      if (empty) expected.insert(expected.begin(), "messenger.db:0");
      EXPECT_EQ(files, expected);
      EXPECT_EQ(file_text(dir / "profile.meta.json"), meta);
    }
  }
}

// One byte of each part of a password profile's files changed in turn, each unlocked with the
// right password and a wrong one. The key check in the metadata tells a wrong password from a
// database whose first page no longer reads; every other page, the end of the file and the
// commits in its log are read back before anything is written; a missing file names itself. A
// refused unlock changes none of the files.
TEST(ProfileUnlock, DamageIsToldFromAWrongPasswordAndNothingIsWritten) {
  TempDir root;
  MemoryKeystore store;
  const auto pristine = root.path() / "pristine";
  const auto crashed = root.path() / "crashed";
  {
    auto created = init_profile_full(store, pristine, "secret one", Network::Mainnet,
                                     unlock_seed(), open_identity());
    ASSERT_TRUE(created.has_value()) << display(created.error());
    // 40 blobs of 3000 bytes, about 120 kB, spread the database over many pages, so that the
    // middle and the end of the file lie far from its first page.
    for (int i = 0; i < 40; ++i)
      MUST(messenger_store::put_blob(created->db, "filler-" + std::to_string(i),
                                     base::Bytes(3000, uint8_t(i))));
    // The profile as a crash leaves it: the last commits only in its log.
    std::filesystem::create_directories(crashed);
    // Copied while the connection is still open, so the log holds commits not yet moved into the
    // database. The index file is left out because SQLite rebuilds it from the log.
    for (const char* name : {"messenger.db", "messenger.db-wal", "profile.meta.json"})
      std::filesystem::copy_file(pristine / name, crashed / name);
  }
  // Closing the connection at the end of the block folds the log into the database and removes it.
  // Damage to messenger.db in the pristine copy therefore cannot be hidden by newer pages in a
  // log.
  ASSERT_FALSE(std::filesystem::exists(pristine / "messenger.db-wal"));
  const std::string damaged =
      "store error: database damaged: its key is right, but the file does not read back as it "
      "was written; restore it from a backup";
  const std::string wrong = "wrong password";
  using Damage = std::function<void(const std::filesystem::path& dir)>;
  // Builds a damage step that inverts one bit of one byte. The offset is a function of the file's
  // size, so that cases can aim at the middle or the end without knowing the size beforehand.
  auto flip = [](const std::string& name, std::function<uint64_t(uint64_t size)> at) {
    return [name, at](const std::filesystem::path& dir) {
      const auto path = dir / name;
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      const auto offset = std::streamoff(at(std::filesystem::file_size(path)));
      file.seekg(offset);
      const char byte = char(file.get() ^ 0x20);
      // Reading moved the position on by one, and a file stream must be repositioned between a
      // read and a write, so it is set back to the same byte.
      file.seekp(offset);
      file.put(byte);
    };
  };
  // The whole text is read before the file is opened for writing, because opening with trunc
  // empties it.
  auto edit_meta = [](std::function<void(std::string&)> edit) {
    return [edit](const std::filesystem::path& dir) {
      std::string text = file_text(dir / "profile.meta.json");
      edit(text);
      std::ofstream(dir / "profile.meta.json", std::ios::trunc) << text;
    };
  };
  // The last frame of the log is a commit of its own; the one in the middle holds data.
  auto middle_frame = [](uint64_t size) {
    // The log is a 32-byte header followed by frames, each a 24-byte header and a 1024-byte page.
    // With 10 frames the size is 32 + 10 * 1048 = 10512, and the result is 32 + 5 * 1048 + 24 +
    // 500 = 5796, which lies 500 bytes into the page of the sixth frame.
    const uint64_t frame = 24 + 1024, frames = (size - 32) / frame;
    return 32 + frames / 2 * frame + 24 + 500;
  };
  const std::string foreign =
      "store error: not a Tavrin profile store: the file is another program's unencrypted "
      "database";
  // One kind of damage, the copy it starts from, and the message expected for the right and for
  // the wrong password.
  struct Case {
    const char* what;
    const std::filesystem::path* from;
    Damage damage;
    std::string right, wrong;  // "" for an unlock that succeeds
  } cases[] = {
      {"the first page's salt", &pristine, flip("messenger.db", [](auto) { return 3; }), damaged,
       wrong},
      {"the first page's header", &pristine, flip("messenger.db", [](auto) { return 100; }),
       damaged, wrong},
      {"a middle page", &pristine, flip("messenger.db", [](auto size) { return size / 2; }),
       damaged, wrong},
      {"the last page", &pristine, flip("messenger.db", [](auto size) { return size - 100; }),
       damaged, wrong},
      {"a frame of the log", &crashed, flip("messenger.db-wal", middle_frame), damaged, wrong},
      {"the key check", &pristine, edit_meta([](std::string& text) {
         // The searched text is 14 characters long, so the index lands on the first character of
         // the value. Writing 'b' over an 'a' and 'a' over anything else makes sure that the
         // character changes. The right password still unlocks, because the database itself reads.
         const size_t at = text.find("\"key_check\": \"") + 14;
         text[at] = text[at] == 'a' ? 'b' : 'a';
       }),
       "", wrong},
      {"the first page, and no key check", &pristine,
       [&](const std::filesystem::path& dir) {
         edit_meta([](std::string& text) {
           // Cuts from the comma before the member to the closing quote of its value. The search
           // for that quote starts 3 characters past the colon, just inside the value, and the + 1
           // takes the quote along, so the remaining JSON stays valid.
           const size_t at = text.find(",\n  \"key_check\"");
           text.erase(at, text.find('"', text.find(": \"", at) + 3) + 1 - at);
         })(dir);
         // With no key check left, a wrong key and a damaged first page look the same, so both
         // passwords get the one message that names both causes.
         flip("messenger.db", [](auto) { return 3; })(dir);
       },
       "wrong password or damaged file", "wrong password or damaged file"},
      {"the metadata, cut", &pristine, edit_meta([](std::string& text) { text.resize(40); }),
       "profile metadata invalid", "profile metadata invalid"},
      // Named by the file alone: the page is not handed where the state root is.
      {"the metadata, gone", &pristine,
       [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "profile.meta.json"); },
       "io error: profile.meta.json: No such file or directory",
       "io error: profile.meta.json: No such file or directory"},
      {"another program's database in its place", &pristine,
       [](const std::filesystem::path& dir) {
         // The old file is removed first, so SQLite creates a new plain database under the
         // profile's name.
         std::filesystem::remove(dir / "messenger.db");
         auto other = MUST(sqlite::Connection::open((dir / "messenger.db").string()));
         MUST(other.execute("CREATE TABLE bookmarks(url TEXT); INSERT INTO bookmarks VALUES('x');"));
       },
       foreign, foreign},
  };
  const auto dir = root.path() / "case";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on a fresh copy, so damage does not add up from one case to the next.
    std::filesystem::remove_all(dir);
    std::filesystem::copy(*c.from, dir);
    c.damage(dir);
    // The zero byte after each file keeps the parts apart, so that bytes moving from one file to
    // the next would show. A file that is absent adds only its separator.
    auto snapshot = [&] {
      std::string all;
      for (const char* name : {"messenger.db", "messenger.db-wal", "profile.meta.json"})
        all += file_text(dir / name) + '\0';
      return all;
    };
    // The right password goes first and the wrong one second, both on the same damaged copy.
    for (const auto& [password, expected] :
         {std::pair<const char*, const std::string&>{"secret one", c.right},
          std::pair<const char*, const std::string&>{"secret two", c.wrong}}) {
      // Taken anew before each attempt, because a successful unlock before it may have written to
      // the files.
      const std::string before = snapshot();
      auto opened = unlock_full(store, dir, password);
      if (expected.empty()) {
        EXPECT_TRUE(opened.has_value()) << password << ": " << display(opened.error());
        // The comparison of files applies to refusals only; an unlock that succeeds is free to
        // write.
        continue;
      }
      ASSERT_FALSE(opened.has_value()) << password;
      EXPECT_EQ(display(opened.error()), expected) << password;
      EXPECT_TRUE(snapshot() == before) << password << ": the attempt changed a file";
    }
  }
}

TEST(ProfileUnlock, KeyringProfileIgnoresAPasswordAndIsWithheldWhileSwitchedOff) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  ASSERT_TRUE(
      init_profile_full(store, dir, std::nullopt, Network::Mainnet, unlock_seed(), open_identity())
          .has_value());
  // The key comes from the keyring, so a password typed for such a profile is neither checked nor
  // refused.
  EXPECT_TRUE(unlock_profile(store, dir, "anything").has_value());
  auto off = messenger_app::testing::keyring_switched_off();
  // The entry still exists but may not be read, so the error is a withheld key and not a request
  // for a password.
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
  // Written through the second connection and read through the first, which shows that both work
  // on one database under the same key.
  ASSERT_TRUE(messenger_store::put_blob(*worker, "probe", base::as_bytes("x")).has_value());
  EXPECT_EQ(*messenger_store::get_blob(created->db, "probe"), base::to_bytes("x"));
  // The key is tested while opening, so a wrong one fails here and not at the first query.
  EXPECT_FALSE(open_db(dir, messenger_app::testing::test_key(1)).has_value());
}

TEST(ProfileUnlock, FailedDescriptorCheckStillMigratesTheKeyAndTimesTheEarlierPhases) {
  TempDir root;
  auto dir = root.path() / "p";
  MemoryKeystore store;
  {
    // Lives only for this block: the profile is created with its key on disk, and the keyring is
    // available again for the unlock below.
    auto off = messenger_app::testing::keyring_switched_off();
    ASSERT_TRUE(
        init_profile_full(store, dir, std::nullopt, Network::Mainnet, unlock_seed(), open_identity())
            .has_value());
  }
  ProfileMeta meta = MUST(read_profile_meta(dir));
  // No longer the address that belongs to the seed, so the key and the database are fine and only
  // the descriptor check can fail.
  meta.descriptor->address = "mb-ffffffffffffffff";
  ASSERT_TRUE(persist_profile_meta(dir, meta).has_value());

  UnlockTimings timings;
  auto unlocked = unlock_full_with_timings(store, dir, std::nullopt, &timings);
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error().kind, AppError::Kind::IdentityMismatch);
  // The two phases that finished have times although the unlock failed; the phase that failed
  // stays at zero.
  EXPECT_GT(timings.key_derivation.count(), 0);
  EXPECT_GT(timings.database_open.count(), 0);
  EXPECT_EQ(timings.descriptor_check.count(), 0);

  ProfileMeta after = MUST(read_profile_meta(dir));
  // The key was moved before the descriptor check, and that failure does not undo it: the key is
  // in the keyring and gone from the file.
  EXPECT_TRUE(after.key_in_keyring);
  EXPECT_FALSE(after.device_key_hex.has_value());
  // Stays set after the move, so the metadata still tells that the profile once went without the
  // keyring.
  EXPECT_TRUE(after.keyring_bypassed);
  EXPECT_EQ(store.size(), 1u);
}

TEST(ProfileUnlock, MissingOrBrokenMetadata) {
  TempDir dir;
  MemoryKeystore store;
  // A missing file is an input error, while one that is there but breaks off in the middle of its
  // JSON is invalid metadata.
  EXPECT_EQ(unlock_profile(store, dir.path(), std::nullopt).error().kind, AppError::Kind::Io);
  std::ofstream(dir.path() / "profile.meta.json") << "{\"network\":";
  EXPECT_EQ(unlock_full(store, dir.path(), std::nullopt).error().kind, AppError::Kind::MetaInvalid);
}

}  // namespace
