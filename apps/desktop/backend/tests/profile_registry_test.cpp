/*
 * Puts the profile registry through decoding, reading and writing against a state root on disk.
 * Decoding is tested on bytes alone, sealed or plain, and either gives a whole registry or
 * nothing. Reading goes through the file and fills in what the file leaves out, without writing
 * that back. Writing always seals, so a plain file becomes a sealed one at its first write. The
 * tests share the fixture's keystore, whose availability decides whether sealed bytes can be
 * opened or made.
 */
#include "app_lib/profile_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend_test_support.h"
#include "messenger_app/face/core_session.h"

namespace app_lib {
namespace {

class Registry : public testing::StateRootFixture {
 protected:
  std::filesystem::path file() const { return root() / kRegistryFile; }
  // Seals with the registry key of the given state root, or of the fixture's own root if none is
  // given. The result is unwrapped at once, so call it while the keystore is still available.
  std::string sealed(std::string_view plain,
                     std::optional<std::filesystem::path> state_root = std::nullopt) {
    auto bytes = testing::core_profiles().seal_registry_for_write(
        keystore, state_root.value_or(root()), base::as_bytes(plain));
    return std::string(base::as_text(*bytes));
  }
  // Decodes against root() whatever the bytes were sealed for, which is what lets bytes sealed for
  // another root fail here.
  std::optional<ProfileRegistry> decode(std::string_view bytes) {
    return decode_registry_bytes(testing::core_profiles(), keystore, root(), base::as_bytes(bytes));
  }
};

// The active entry is the second one, so a decoder that just took the first would be noticed.
// Entry b leaves out every optional key, and the one fingerprint counts from 1 to 32 so that a
// shifted or reordered byte shows.
const char* const kTwoEntries =
    R"({"active":"b","profiles":[{"id":"a","label":"A","network":"testnet","created_at":7,)"
    R"("account_kind":"private","group":"vault-0a1b2c3d","registered":true},)"
    R"({"id":"b","label":"B"}],"main_root_fingerprints":[)"
    R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32]]})";

TEST_F(Registry, DecodingTable) {
  ProfileRegistry expected;
  expected.active = "b";
  expected.profiles = {{"a", "A", "testnet", 7, "private", "vault-0a1b2c3d", true}, {"b", "B"}};
  expected.main_root_fingerprints.push_back({});
  for (uint8_t i = 0; i < 32; ++i) expected.main_root_fingerprints[0][i] = uint8_t(i + 1);

  // Another state root's registry key seals it as well.
  std::filesystem::create_directories(root() / "elsewhere");
  std::string foreign = sealed(kTwoEntries, root() / "elsewhere");
  std::string sealed_two = sealed(kTwoEntries);
  std::string flipped = sealed_two;
  // Changes one bit of the last byte only; the length and everything before it stay valid.
  flipped.back() = char(flipped.back() ^ 1);

  // Plain rows show what the JSON reader tolerates: unknown keys pass, but a key repeated in the
  // same object is refused at any depth, even when the key is unknown. The cut at 31 bytes ends
  // one byte before offset 32, where the write test below starts comparing the sealed content.
  struct Row {
    const char* name;
    std::string bytes;
    bool decodes;
  } rows[] = {
      {"sealed", sealed_two, true},
      {"plain", kTwoEntries, true},
      {"plain with unknown keys", R"({"zz":1,"profiles":[{"id":"a","label":"A","x":[]}]})", true},
      {"sealed under another key", foreign, false},
      {"sealed and cut short", sealed_two.substr(0, 31), false},
      {"sealed with a flipped tag byte", flipped, false},
      {"entry without id", R"({"profiles":[{"label":"A"}]})", false},
      {"entry without label", R"({"profiles":[{"id":"a"}]})", false},
      {"key given twice", R"({"active":"a","active":"b","profiles":[]})", false},
      {"entry key given twice", R"({"profiles":[{"id":"a","label":"A","id":"b"}]})", false},
      {"unknown key given twice", R"({"zz":1,"zz":2,"profiles":[]})", false},
      {"unknown nested key given twice",
       R"({"profiles":[{"id":"a","label":"A","x":{"k":1,"k":1}}]})", false},
      {"not json", "{profiles", false},
      {"fingerprint of 31 bytes", R"({"main_root_fingerprints":[[1,2,3]]})", false},
  };
  // Checks only whether each row decodes; the decoded values are compared after the loop.
  for (const Row& row : rows) {
    auto decoded = decode(row.bytes);
    EXPECT_EQ(decoded.has_value(), row.decodes) << row.name;
  }
  // An empty optional never equals a value, so these two lines also fail if decoding does. Sealed
  // and plain bytes must give the same registry.
  EXPECT_EQ(decode(sealed_two), expected);
  EXPECT_EQ(decode(kTwoEntries), expected);
  // Only id and label are required. Decoding leaves active empty here; choosing an active entry is
  // left to read_registry.
  auto minimal = decode(R"({"profiles":[{"id":"a","label":"A"}]})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->profiles.front(), (ProfileEntry{"a", "A", "", 0, "", "", false}));
  EXPECT_EQ(minimal->active, "");
}

TEST_F(Registry, SealedRegistryWhileTheKeyIsUnavailable) {
  // Sealing comes first because it needs the key that the next line takes away.
  std::string sealed_two = sealed(kTwoEntries);
  keystore.set_available(false);
  EXPECT_FALSE(decode(sealed_two));
}

TEST_F(Registry, ReadingCompletesTheDefaultProfileAndWritesNothing) {
  // With no registry file and no profile yet, reading gives an empty registry and not an error.
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()), ProfileRegistry{});
  // This profile lies in the state root itself, which makes it the "default" one. The file written
  // next lists only another profile, so reading has to add the default entry on its own.
  make_profile(root(), "private", testing::seed_of(3));
  testing::write_text(file(), R"({"profiles":[{"id":"ab12cd34ef","label":"Second"}]})");
  std::string before = testing::file_text(file());

  ProfileRegistry read = read_registry(testing::core_profiles(), keystore, root());
  // Stops the test here if the count is wrong, since both entries are indexed below.
  ASSERT_EQ(read.profiles.size(), 2u);
  const ProfileEntry& first = read.profiles[0];
  EXPECT_EQ(std::tie(first.id, first.label, first.network, first.account_kind, first.group,
                     first.registered),
            std::make_tuple(std::string("default"), std::string("Профиль 1"),
                            std::string("Testnet"), std::string(), std::string("default"), false));
  // The creation time has no fixed value to compare with, so it is kept out of the tuple above and
  // only has to be set.
  EXPECT_GT(first.created_at, 0u);
  EXPECT_EQ(read.profiles[1].id, "ab12cd34ef");
  // The file names no active profile, and the completed default entry stands first, so it becomes
  // the active one.
  EXPECT_EQ(read.active, "default");
  EXPECT_EQ(testing::file_text(file()), before);
}

TEST_F(Registry, AFileThatCannotBeReadCountsAsEmpty) {
  // A directory at the file's path exists but cannot be read as a file. The registry then counts
  // as empty, while the lower-level read still reports that something is there by leaving missing
  // false.
  std::filesystem::create_directories(file());
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()), ProfileRegistry{});
  EXPECT_FALSE(read_registry_file(testing::core_profiles(), root()).missing);
}

TEST_F(Registry, EmptyActiveBecomesTheFirstEntry) {
  // No profile lies in the state root here, so no default entry is put in front and the listed one
  // is the first.
  testing::write_text(file(), R"({"active":"","profiles":[{"id":"ab12cd34ef","label":"X"}]})");
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).active, "ab12cd34ef");
}

TEST_F(Registry, WritesAreSealedPrivateAndFresh) {
  testing::write_text(file(), kTwoEntries);
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  ASSERT_TRUE(try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
  std::string first = testing::file_text(file());
  EXPECT_TRUE(testing::core_profiles().registry_is_sealed(base::as_bytes(first)));
  // A round trip through the sealed file must give back every field, including the fingerprints.
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()), registry);

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode; what remains must be read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
  std::string second = testing::file_text(file());
  // The same registry is written twice, yet bytes 8 to 31 and everything from 32 on must differ,
  // so no write may reuse what the last one drew.
  EXPECT_NE(first.substr(8, 24), second.substr(8, 24));
  EXPECT_NE(first.substr(32), second.substr(32));
  EXPECT_EQ(registry_plain_form(registry).back(), '}');
}

TEST_F(Registry, RefusedWriteLeavesTheFileByteIdentical) {
  ProfileRegistry registry;
  registry.profiles.push_back({"a", "A"});
  ASSERT_TRUE(try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
  std::string before = testing::file_text(file());
  keystore.set_available(false);
  registry.profiles.push_back({"b", "B"});
  auto refused = try_write_registry(testing::core_profiles(), keystore, root(), registry);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "registry-key-unavailable");
  // Sealing the same registry again would already give other bytes, so equality here shows that
  // the file was not rewritten at all.
  EXPECT_EQ(testing::file_text(file()), before);
}

TEST_F(Registry, UndecodableFileIsKeptAsideBeforeItIsReplaced) {
  // An entry without a label does not decode, so the read below yields an empty registry, and
  // writing that back would lose these bytes if no copy were kept.
  testing::write_text(file(), R"({"profiles":[{"id":"only-id"}]})");
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  EXPECT_TRUE(registry.profiles.empty());
  registry.profiles.push_back({"a", "A"});
  ASSERT_TRUE(try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());

  std::vector<std::filesystem::path> aside;
  // The copy's name has a suffix after this prefix, so it is found by scanning the directory and
  // not by a fixed path.
  for (const auto& entry : std::filesystem::directory_iterator(root()))
    if (entry.path().filename().string().starts_with("profiles.json.unreadable-"))
      aside.push_back(entry.path());
  // Exactly one copy, holding the old bytes unchanged, while the registry file itself now reads as
  // the new single entry.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::file_text(aside[0]), R"({"profiles":[{"id":"only-id"}]})");
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).profiles.size(), 1u);
}

}  // namespace
}  // namespace app_lib
