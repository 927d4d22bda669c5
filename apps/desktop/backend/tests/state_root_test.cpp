/*
 * Checks how state paths are worked out: the root from the environment, a profile's directory from
 * its id, the way back from a directory to its root, and the ordered list of config directories.
 * It also covers the choice of a slot for a new profile and two fields of a profile's metadata
 * file. Most tests walk a table, so a new case is usually a new row. Environment variables belong
 * to the whole process, so tests that depend on them set both through EnvGuard objects scoped to
 * one row or block.
 */
#include "app_lib/state_root.h"

#include <gtest/gtest.h>

#include "app_lib/profile_registry.h"
#include "backend_test_support.h"
#include "base/testing/text_patterns.h"

namespace app_lib {
namespace {

using messenger_app::testing::EnvGuard;

TEST(StateRoot, EnvironmentTable) {
  struct Row {
    // nullptr stands for an unset variable and differs from "": an empty TAVRIN_MSG_DIR still wins
    // over HOME and gives an empty path.
    const char* msg_dir;
    const char* home;
    // The override is kept as written, even when relative. A value that is not UTF-8 counts as
    // unset: "/bad/\xc3" ends in a lead byte with nothing after it, so HOME decides, and a HOME
    // with \xff falls through to the relative directory.
    std::filesystem::path expected;
  } rows[] = {
      {"/srv/tavrin", "/home/u", "/srv/tavrin"},
      {"relative/state", nullptr, "relative/state"},
      {"", "/home/u", ""},
      {nullptr, "/home/u", "/home/u/.local/share/tavrin-messenger"},
      {nullptr, nullptr, "./tavrin-messenger-data"},
      {nullptr, "/home/\xff", "./tavrin-messenger-data"},
      {"/bad/\xc3", "/home/u", "/home/u/.local/share/tavrin-messenger"},
  };
  for (const Row& row : rows) {
    EnvGuard msg("TAVRIN_MSG_DIR", row.msg_dir);
    EnvGuard home("HOME", row.home);
    EXPECT_EQ(default_state_dir(), row.expected)
        << (row.msg_dir ? row.msg_dir : "(unset)") << " / " << (row.home ? row.home : "(unset)");
  }
}

TEST(StateRoot, ProfileDirectoriesAndIds) {
  const std::filesystem::path root = "/state";
  EXPECT_EQ(profile_dir(root, "default"), root);
  // The match is case-sensitive: only the exact id "default" maps to the root itself, and
  // "Default" gets a folder like other ids.
  EXPECT_EQ(profile_dir(root, "Default"), root / "profiles" / "Default");
  EXPECT_EQ(profile_dir(root, "ab12cd34ef"), root / "profiles" / "ab12cd34ef");

  struct Row {
    // An accepted id is one plain path component. "..", "a/b" or "/etc" joined to the profiles
    // folder would name a place outside it or deeper. The NUL row passes its length, 3, because a
    // view made from the bare literal would stop at "a".
    std::string_view id;
    bool accepted;
  } rows[] = {{"default", true},    {"ab12cd34ef", true},
              {"Default", true},    {"", false},
              {".", false},         {"..", false},
              {"../escape", false}, {"a/b", false},
              {"/etc", false},      {std::string_view("a\0b", 3), false}};
  for (const Row& row : rows) {
    EXPECT_EQ(is_profile_id(row.id), row.accepted) << row.id;
    auto checked = profile_dir_checked(root, row.id);
    EXPECT_EQ(checked.has_value(), row.accepted) << row.id;
    if (!checked) {
      EXPECT_EQ(checked.error(), kProfileNotFound);
    }
  }
}

TEST(StateRoot, TheStateRootOfAProfileDirectory) {
  struct Row {
    // The root is two levels up only when the parent folder is named "profiles"; otherwise the
    // directory is its own root. So "/state/profiles" stays as it is, since its parent is
    // "/state". Trailing slashes and ".." are resolved first, and "profiles/x" gives ".", not an
    // empty path.
    std::filesystem::path dir, root;
  } rows[] = {
      {"/state", "/state"},
      {"/state/", "/state"},
      {"/state/profiles/ab12cd34ef", "/state"},
      {"/state/profiles/ab12cd34ef/", "/state"},
      {"/state/profiles/../profiles/x", "/state"},
      {"/state/other/ab12cd34ef", "/state/other/ab12cd34ef"},
      {"/state/profiles", "/state/profiles"},
      {"profiles/x", "."},
      {"home/me", "home/me"},
  };
  for (const Row& row : rows) EXPECT_EQ(state_root_of_profile(row.dir), row.root) << row.dir;
}

TEST(StateRoot, ConfigDirectoriesInOrder) {
  const std::filesystem::path root = "/state";
  {
    // A value of nothing but blanks adds no directory, while the one below keeps its outer spaces
    // in the path. Without HOME the ".tavrin" entry drops out.
    EnvGuard lan("TAVRIN_LAN_DEFAULTS_DIR", "  \t");
    EnvGuard home("HOME", nullptr);
    EXPECT_EQ(default_config_dirs(std::nullopt, std::nullopt, root),
              (std::vector<std::filesystem::path>{"/etc/tavrin", root}));
  }
  EnvGuard lan("TAVRIN_LAN_DEFAULTS_DIR", " /opt/lan ");
  EnvGuard home("HOME", "/home/u");
  // The resource directory and the executable's folder each give three entries: themselves,
  // "resources" and "resources-closedtestnet". The vectors are compared whole, so order counts as
  // much as content.
  EXPECT_EQ(default_config_dirs(std::filesystem::path("/res"),
                                std::filesystem::path("/usr/bin/app"), root),
            (std::vector<std::filesystem::path>{
                " /opt/lan ", "/res", "/res/resources", "/res/resources-closedtestnet", "/usr/bin",
                "/usr/bin/resources", "/usr/bin/resources-closedtestnet", "/home/u/.tavrin",
                "/etc/tavrin", root}));
}

class ProfileSlot : public testing::StateRootFixture {};

TEST_F(ProfileSlot, DefaultFirstThenRandomIdsWithoutWriting) {
  auto first = allocate_profile_slot(testing::core_profiles(), keystore, root());
  EXPECT_EQ(first.first, "default");
  EXPECT_EQ(first.second, root());

  // This profile takes the root directory, so the slots asked for next can no longer be "default".
  make_profile(root(), "private", testing::seed_of(1));
  auto a = allocate_profile_slot(testing::core_profiles(), keystore, root());
  auto b = allocate_profile_slot(testing::core_profiles(), keystore, root());
  EXPECT_TRUE(base::testing::matches(a.first, "[0-9a-f]{10}")) << a.first;
  EXPECT_EQ(a.second, root() / "profiles" / a.first);
  // Nothing is written between the two calls, so they differ by the random draw alone, not because
  // the first id was reserved.
  EXPECT_NE(a.first, b.first);
  EXPECT_FALSE(std::filesystem::exists(root() / kRegistryFile));
  EXPECT_FALSE(std::filesystem::exists(root() / "profiles"));
}

TEST(StateRoot, MetadataFields) {
  messenger_app::testing::TempDir dir;
  struct Row {
    const char* meta;  // nullptr: no file
    std::optional<std::string> network;
    // Only the JSON literal true counts; the string "true" and the number 1 read as false. In the
    // row without its closing brace neither field is used, although both are complete before the
    // break.
    bool password_skipped;
  } rows[] = {
      {nullptr, std::nullopt, false},
      {R"({"network":"Testnet","password_skipped":true})", "Testnet", true},
      {R"({"password_skipped":"true","network":""})", "", false},
      {R"({"password_skipped":1})", std::nullopt, false},
      {R"({"password_skipped":false,"network":7})", std::nullopt, false},
      {R"({"network":"Mainnet","password_skipped":true)", std::nullopt, false},
      {"not json", std::nullopt, false},
  };
  for (const Row& row : rows) {
    // Clears the previous row's file, so that the nullptr row and the checks after it see no
    // leftovers.
    std::filesystem::remove(dir.path() / "profile.meta.json");
    if (row.meta) testing::write_text(dir.path() / "profile.meta.json", row.meta);
    EXPECT_EQ(testing::core_profiles().meta_network(dir.path()), row.network)
        << (row.meta ? row.meta : "(none)");
    EXPECT_EQ(testing::core_profiles().meta_password_skipped(dir.path()), row.password_skipped)
        << (row.meta ? row.meta : "(none)");
  }
  std::filesystem::remove(dir.path() / "profile.meta.json");
  // A directory under the file's name cannot be read as a file; both readers then answer as if
  // there were no metadata.
  std::filesystem::create_directories(dir.path() / "profile.meta.json");
  EXPECT_EQ(testing::core_profiles().meta_network(dir.path()), std::nullopt);
  EXPECT_FALSE(testing::core_profiles().meta_password_skipped(dir.path()));
}

}  // namespace
}  // namespace app_lib
