/*
 * Checks the list of profiles, the info and rename commands and the deletion of a profile with its
 * files, device key and worker. Tests build a registry and matching directories, make one profile
 * active through the backend's `profile_dir`, and may open others as standby sessions. Rows
 * combine the registry entry, the directory and, where there is one, the open store. Deletion is
 * followed from its refusals through a full removal to a removal that fails and must leave the
 * profile usable.
 */
#include "app_lib/profile_list.h"

#include <gtest/gtest.h>

#include "app_lib/state_root.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

Strings entries_of(const fs::path& dir) {
  Strings names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

class Profiles : public testing::AppFixture {
 protected:
  // Read from disk on each call and kept in registry order, so a comparison covers both what was
  // stored and its order.
  Strings ids() {
    Strings out;
    for (const auto& entry : read_registry(testing::core_profiles(), keystore, root()).profiles)
      out.push_back(entry.id);
    return out;
  }
};

TEST_F(Profiles, OnlyTheDefaultProfileLockedThenOpen) {
  // No registry is written here. The row for "default" still has to appear, made up from the
  // profile in the root.
  make_profile(root(), "private", testing::seed_of(1));
  auto rows = MUST(list_profiles(app));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].created_at, 0u);
  // While locked the kind is an empty string, since no entry notes one; after the unlock the open
  // store supplies "private". The creation time differs from run to run, so it is spliced into the
  // expected text.
  EXPECT_EQ(wire_json::to_json(rows[0]),
            R"({"id":"default","label":"Профиль 1","network":"Testnet","account_kind":"",)"
            R"("password_protected":false,"active":true,"created_at":)" +
                std::to_string(rows[0].created_at) + "}");
  ASSERT_TRUE(unlock(app, std::nullopt).has_value());
  EXPECT_EQ(MUST(list_profiles(app))[0].account_kind, "private");
  EXPECT_EQ(current_profile_id(*state), "default");
}

// A kind the core does not recognise keeps the open identity onion-only though its keys are in
// the open compartment: its row says so, as the page's kind does.
TEST_F(Profiles, AnOpenStoreTheCoreKeepsOnionOnlyIsListedAsVazovo) {
  make_profile(root(), "private", testing::seed_of(1));
  ASSERT_TRUE(unlock(app, std::nullopt).has_value());
  messenger_app::testing::put(store_of(*state->lock()->db), "account_kind",
                              base::as_bytes("shadow"));
  // Asserted first, so that a failure on the next line is about the row and not about how the core
  // takes the unknown kind.
  ASSERT_TRUE(state->session().profiles().enforced_room(*state->lock()->db));
  EXPECT_EQ(MUST(list_profiles(app))[0].account_kind, "max");
}

TEST_F(Profiles, RowsTakeWhatTheirEntryLacksFromTheDirectory) {
  ProfileRegistry registry;
  make_identity(registry, "aaa", "aaa", 1, "pw");
  // With the label and network emptied, the row shows the id "aaa" as its label and "Testnet" as
  // its network. The creation time 77 is present in the entry and must be kept.
  registry.profiles.back().label = "";
  registry.profiles.back().network = "";
  registry.profiles.back().created_at = 77;
  make_identity(registry, "bbb", "aaa", 2);
  registry.profiles.back().account_kind = "open";
  registry.profiles.push_back({.id = "ccc", .label = "Без каталога", .network = "mainnet"});
  save(registry);
  // Only the directory is set and no store is opened, so "aaa" is active and locked at once.
  state->lock()->profile_dir = profile_dir(root(), "aaa");
  // An open standby store answers its compartment, not the stored kind.
  {
    auto backend = state->lock();
    auto opened = messenger_app::face::core_session().profiles().unlock_full(
        keystore, profile_dir(root(), "bbb"), std::nullopt);
    ASSERT_TRUE(opened.has_value());
    messenger_app::testing::put(store_of(opened->db), "account_kind", base::as_bytes("max"));
    auto& session = backend->standby.emplace_back();
    session.id = "bbb";
    // The extra "." spells the same directory differently, so comparing the raw path text with
    // `profile_dir(root(), "bbb")` would not match.
    session.dir = root() / "profiles" / "." / "bbb";
    session.db = std::move(opened->db);
  }
  auto rows = MUST(list_profiles(app));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(wire_json::to_json(rows[0]),
            R"({"id":"aaa","label":"aaa","network":"Testnet","account_kind":"private",)"
            R"("password_protected":true,"active":true,"created_at":77})");
  // The entry says "open" and the row says "max": an open store outranks what the registry notes.
  EXPECT_EQ(rows[1].account_kind, "max");
  EXPECT_FALSE(rows[1].password_protected);
  EXPECT_FALSE(rows[1].active);
  EXPECT_EQ(rows[2].label, "Без каталога");
  EXPECT_EQ(rows[2].network, "mainnet");
  // "ccc" has no directory, so nothing marks it as made without a password, and it is listed as
  // protected.
  EXPECT_TRUE(rows[2].password_protected);
}

TEST_F(Profiles, InfoAndRename) {
  // With an empty root there is no entry to describe, and placeholders are answered instead of an
  // error.
  EXPECT_EQ(profile_info(*state), (ProfileInfo{.network = "—", .label = "Профиль"}));
  ProfileRegistry registry;
  make_identity(registry, "default", "default", 1);
  // Two entries share the id "x1". A rename changes both, so they cannot drift apart.
  registry.profiles.push_back({.id = "x1", .label = "old"});
  registry.profiles.push_back({.id = "x1", .label = "twin"});
  save(registry);
  EXPECT_EQ(profile_info(*state).network, "Testnet");

  // `stored` is the label both "x1" entries must have after the row. The first row trims "  Работа
  // \t" to "Работа"; the refused ones and the rename of "default" leave it there.
  struct Row {
    std::string id, label;
    std::optional<std::string> error;
    std::string stored;
  } rows[] = {
      {"x1", "  Работа \t", std::nullopt, "Работа"},
      {"x1", " \n ", "имя профиля не может быть пустым", "Работа"},
      {"x2", "Дом", "профиль не найден", "Работа"},
      {"default", "Главный", std::nullopt, "Работа"},
  };
  for (const auto& row : rows) {
    auto answer = rename_profile(*state, row.id, row.label);
    EXPECT_EQ(answer.has_value(), !row.error) << row.label;
    // `error()` may be read only when the answer holds no value, so both sides are tested before
    // the texts are compared.
    if (row.error && !answer) {
      EXPECT_EQ(answer.error(), *row.error);
    }
    auto now = read_registry(testing::core_profiles(), keystore, root());
    EXPECT_EQ(now.profiles[1].label, row.stored);
    EXPECT_EQ(now.profiles[2].label, row.stored);
  }
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).profiles[0].label, "Главный");
}

TEST_F(Profiles, DeleteChecksInOrder) {
  // The active profile is refused first, even when it is the only one.
  {
    ProfileRegistry alone;
    make_identity(alone, "solo", "solo", 1);
    save(alone);
    state->lock()->profile_dir = profile_dir(root(), "solo");
    EXPECT_EQ(delete_profile(*state, "solo").error(),
              "нельзя удалить активный профиль — сначала переключитесь на другой");
    // "default" is not listed here, yet it gets the answer about the root profile, so that test
    // comes before the lookup.
    EXPECT_EQ(delete_profile(*state, "default").error(),
              "основной профиль в корне нельзя удалить здесь (используйте «Очистку данных»)");
    // "other" is not listed either. With a single entry the answer is that the only profile cannot
    // be deleted, and not that the id is unknown.
    EXPECT_EQ(delete_profile(*state, "other").error(), "нельзя удалить единственный профиль");
  }
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  make_identity(registry, "victim", "solo", 2);
  registry.profiles.push_back({.id = "stale", .label = "no directory"});
  save(registry);
  // Three entries are listed now, so the check for the only profile no longer applies and the
  // lookup is reached.
  EXPECT_EQ(delete_profile(*state, "nobody").error(), "профиль не найден");
  // The id has to match an entry, so one shaped like a path is answered as any unknown id.
  EXPECT_EQ(delete_profile(*state, "../..").error(), "профиль не найден");

  // A listed entry without a directory: the entry goes.
  ASSERT_TRUE(delete_profile(*state, "stale").has_value());
  EXPECT_EQ(ids(), (Strings{"solo", "victim"}));

  // A standby identity: its session is dropped before its files go, then its device key.
  auto dir = profile_dir(root(), "victim");
  // The key's id is looked up from the profile directory, so it is noted before the deletion takes
  // that directory away.
  auto key_id = messenger_app::face::core_session().profiles().keyring_entry_of(dir);
  ASSERT_TRUE(key_id && keystore.entry(*key_id));
  {
    // The victim gets a standby session with an open store and a running worker, both of which
    // deletion must end. The block releases the lock before `delete_profile` is called.
    auto backend = state->lock();
    auto& session = backend->standby.emplace_back();
    session.id = "victim";
    session.dir = dir;
    auto opened =
        messenger_app::face::core_session().profiles().unlock_full(keystore, dir, std::nullopt);
    session.db = std::move(opened->db);
    session.worker = start_worker(*backend, dir, opened->profile_key, opened->history_key);
  }
  ASSERT_TRUE(delete_profile(*state, "victim").has_value());
  EXPECT_TRUE(state->lock()->standby.empty());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(keystore.entry(*key_id));
  // The worker is counted under the directory name, here the same as the id. Zero means it was
  // stopped and not just forgotten with its session.
  EXPECT_EQ(services.workers.live_workers["victim"], 0);
  EXPECT_EQ(ids(), Strings{"solo"});
  EXPECT_EQ(entries_of(root() / "profiles"), Strings{"solo"});  // no trash left behind
}

TEST_F(Profiles, FailedRemovalKeepsTheKeyAndTheEntry) {
  ProfileRegistry registry;
  make_identity(registry, "default", "default", 1);
  make_identity(registry, "keep", "keep", 2);
  save(registry);
  auto dir = profile_dir(root(), "keep");
  auto key_id = *messenger_app::face::core_session().profiles().keyring_entry_of(dir);
  std::string error;
  {
    // While "profiles" is frozen, "keep" cannot be taken out of it. The freeze ends with the
    // block, before the profile is opened again below.
    testing::FrozenDir frozen(root() / "profiles");
    if (!frozen.frozen()) GTEST_SKIP() << "this file system cannot freeze a directory";
    auto refused = delete_profile(*state, "keep");
    ASSERT_FALSE(refused.has_value());
    // Copied out, because `refused` ends with the block.
    error = refused.error();
  }
  // `rfind` from position 0 matches only at the start, so this tests the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(error.rfind("не удалось удалить данные профиля: ", 0), 0u) << error;
  // The key may go only after the files have. Unlocking with it below shows that the profile is
  // still whole and not just present on disk.
  EXPECT_TRUE(keystore.entry(key_id));
  EXPECT_EQ(ids(), (Strings{"default", "keep"}));
  EXPECT_TRUE(messenger_app::face::core_session()
                  .profiles()
                  .unlock_full(keystore, dir, std::nullopt)
                  .has_value());
  // The directory must be back under its own name with nothing beside it, whatever step the
  // removal had reached.
  EXPECT_EQ(entries_of(root() / "profiles"), Strings{"keep"});
}

}  // namespace
}  // namespace app_lib
