/*
 * Creates profiles from recovery phrases and checks what ends up in the registry, the new store,
 * the backend and the service doubles. The first profile takes the state root itself and later
 * ones a directory under "profiles", each becoming the active one. Refusals are checked for
 * leaving nothing behind. The last test applies the defaults of a `max` profile directly to its
 * store.
 */
#include "app_lib/profile_creation.h"

#include <gtest/gtest.h>

#include "app_lib/profile_registry.h"
#include "app_lib/state_root.h"
#include "backend_test_support.h"
#include "base/testing/text_patterns.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

// A missing key gives "<absent>", so it cannot be mistaken for a stored empty value.
std::string stored(messenger_app::face::Profile& db, std::string_view key) {
  auto value = messenger_store::get_blob(store_of(db), key);
  return value ? std::string(base::as_text(*value)) : "<absent>";
}

class Creating : public testing::AppFixture {};

TEST_F(Creating, FirstProfileIsTheDefaultOneAndTheNextGetsAnId) {
  // The spaces and the newline around the words must not count against the phrase.
  std::string phrase = "  " + testing::phrase_of(1) + "\n";
  ASSERT_TRUE(create_profile(*state, phrase, std::nullopt, "testnet", std::nullopt).has_value());
  {
    // The block gives the lock back before `create_profile` is called again on the same state.
    auto backend = state->lock();
    EXPECT_EQ(backend->profile_dir, root());
    ASSERT_FALSE(backend->locked());
    EXPECT_EQ(stored(*backend->db, "app_settings_v1"),
              R"({"proxy_required":false,"relay_url":"","socks5_url":"","use_proxy":false})");
    EXPECT_EQ(stored(*backend->db, "account_kind"), "private");
  }
  EXPECT_EQ(services.calls.back(), "publish-mailbox");
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  ASSERT_EQ(registry.profiles.size(), 1u);
  EXPECT_EQ(registry.profiles[0].id, "default");
  EXPECT_EQ(registry.profiles[0].label, "Профиль 1");
  EXPECT_EQ(registry.profiles[0].account_kind, "private");
  EXPECT_EQ(registry.profiles[0].group, "default");
  EXPECT_FALSE(registry.profiles[0].registered);
  EXPECT_EQ(registry.active, "default");

  // The second: a fresh id under "profiles", an empty password counting as none, the network
  // trimmed, the open kind asked for; the first profile's worker is stopped.
  std::string first = root().filename().string();
  ASSERT_TRUE(create_profile(*state, testing::phrase_of(2), "", " mainnet ", " Open").has_value());
  registry = read_registry(testing::core_profiles(), keystore, root());
  ASSERT_EQ(registry.profiles.size(), 2u);
  const ProfileEntry& second = registry.profiles[1];
  // The id differs from run to run, so its form is checked: ten lowercase hexadecimal digits.
  EXPECT_TRUE(base::testing::matches(second.id, "[0-9a-f]{10}")) << second.id;
  EXPECT_EQ(second.label, "Профиль 2");
  EXPECT_EQ(second.network, "mainnet");
  EXPECT_EQ(second.account_kind, "open");
  // A new identity starts a group named after itself, as the first one did with "default".
  EXPECT_EQ(second.group, second.id);
  EXPECT_EQ(registry.active, second.id);
  auto backend = state->lock();
  EXPECT_EQ(backend->profile_dir, root() / "profiles" / second.id);
  // The empty password has to be recorded as no password in the metadata, or the profile would
  // later ask for one.
  EXPECT_TRUE(backend->face().profiles().meta_password_skipped(backend->profile_dir));
  EXPECT_EQ(stored(*backend->db, "account_kind"), "open");
  EXPECT_EQ(services.workers.live_workers[first], 0);
  EXPECT_EQ(services.workers.live_workers[second.id], 1);
}

TEST_F(Creating, RefusalsCreateNothing) {
  std::string words = testing::phrase_of(3);
  // Cutting at the last space drops the final word, leaving 23 of the 24.
  std::string twenty_three = words.substr(0, words.rfind(' '));
  std::string bad_checksum;
  for (int i = 0; i < 24; ++i) bad_checksum += i ? " abandon" : "abandon";
  // The 12-word phrase is valid by its own checksum, so it is refused for its length. All three
  // rows get the same text, which does not tell the user which rule failed.
  struct Row {
    const char* what;
    std::string phrase;
    const char* error;
  } rows[] = {
      {"23 words", twenty_three, "неверная recovery-фраза"},
      {"wrong checksum", bad_checksum, "неверная recovery-фраза"},
      {"valid 12 words",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "about",
       "неверная recovery-фраза"},
  };
  for (const auto& row : rows) {
    auto refused = create_profile(*state, row.phrase, std::nullopt, "testnet", std::nullopt);
    ASSERT_FALSE(refused.has_value()) << row.what;
    EXPECT_EQ(refused.error(), row.error) << row.what;
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "profiles.json"));
  EXPECT_TRUE(state->lock()->locked());

  // A registry key that cannot be had: the line on standard error and nothing else.
  std::filesystem::create_directories(root() / "registry.key.json");
  ::testing::internal::CaptureStderr();
  // The words are valid this time. A directory stands where the registry key file belongs, so the
  // key can be neither read nor written.
  auto refused = create_profile(*state, words, std::nullopt, "testnet", std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "registry-key-unavailable");
  EXPECT_NE(err.find("[registry] новая личность не создаётся"), std::string::npos) << err;
  // The key is needed before the store is made, so no database file may exist. The empty call list
  // covers the earlier refusals as well.
  EXPECT_FALSE(std::filesystem::exists(root() / "messenger.db"));
  EXPECT_TRUE(services.calls.empty());
}

TEST_F(Creating, VazovoDefaults) {
  auto made = make_profile(root() / "ghost", "max", testing::seed_of(4));
  // The kind is overwritten with "private" first, so "max" below shows that `apply_ten_defaults`
  // writes it and does not rely on what creation left.
  messenger_app::testing::put(store_of(made.db), "account_kind", base::as_bytes("private"));
  apply_ten_defaults(messenger_app::face::core_session(), made.db);
  EXPECT_EQ(stored(made.db, "account_kind"), "max");
  EXPECT_EQ(stored(made.db, "cover_traffic_on"), "0");
  EXPECT_EQ(stored(made.db, "app_settings_v1"),
            R"({"proxy_required":false,"relay_url":"","socks5_url":"","use_proxy":false})");
}

}  // namespace
}  // namespace app_lib
