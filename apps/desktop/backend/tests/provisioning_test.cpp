/*
 * Checks how one recovery phrase becomes one or more identities that share a group. A request
 * names kinds, or a mode when it names none; the first identity made is opened and the others go
 * on standby. Refused requests must leave neither registry entries nor profile directories behind.
 * Later tests cover the marks left for a restored identity, and the rule that words whose identity
 * is already here make no second one unless its password is said to be forgotten.
 */
#include "app_lib/provisioning.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/profile_creation.h"
#include "app_lib/rooms.h"
#include "backend_test_support.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using Strings = std::vector<std::string>;
using Kinds = std::optional<std::vector<std::string>>;

class Provisioning : public testing::AppFixture {
 protected:
  // Each row in a state root of its own under the fixture's.
  std::shared_ptr<AppState> fresh_root(const std::string& name) {
    auto dir = root() / name;
    std::filesystem::create_directories(dir);
    return std::make_shared<AppState>(dir, dir, std::vector<std::filesystem::path>{}, keystore,
                                      services.session(), services);
  }
};

TEST_F(Provisioning, KindsAndModeTable) {
  const std::optional<std::string> no_mode;
  // Kinds win over mode when both are given: the row v1 makes an open identity although its mode
  // is max. Names are trimmed and compared without case, v2 stands for private and is not made
  // twice, and unknown kinds are dropped as long as one known kind remains. An empty list is
  // refused and does not fall back to the mode. One kind that needs its own phrase refuses the
  // whole request, even beside private.
  struct Row {
    const char* name;
    Kinds kinds;
    std::optional<std::string> mode;
    std::variant<Strings, std::string> outcome;  // the kinds made, in order, or the refusal
  } rows[] = {
      {"mixed", Strings{"private", "V2", " Open ", "demo"}, no_mode, Strings{"private", "open"}},
      {"all", std::nullopt, "all", Strings{"private"}},
      {"blank mode", std::nullopt, "  ", Strings{"private"}},
      {"open", std::nullopt, "open", Strings{"open"}},
      {"v1", Strings{"v1"}, "max", Strings{"open"}},
      {"max mode", std::nullopt, "max", std::string(kVazovoNeedsItsOwnPhrase)},
      {"ghost kind", Strings{"ghost", "private"}, no_mode, std::string(kVazovoNeedsItsOwnPhrase)},
      {"private-max kind", Strings{"private-max"}, no_mode, std::string(kVazovoNeedsItsOwnPhrase)},
      {"empty", Strings{}, "open", std::string(kChooseAtLeastOneIdentity)},
      {"banana", Strings{"banana"}, no_mode, std::string(kChooseAtLeastOneIdentity)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto rowstate = fresh_root(row.name);
    // The spaces around the network name must be gone from the entry, and the empty password must
    // count as none.
    ProvisionRequest request{.mnemonic = testing::phrase_of(1),
                             .password = "",
                             .network = " testnet ",
                             .mode = row.mode,
                             .kinds = row.kinds};
    auto answer = provision_rooms(*rowstate, request);
    auto dir = root() / row.name;
    ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, dir);
    // The type held by the variant picks the case: a string is the expected refusal, a list the
    // expected kinds.
    if (auto* refusal = std::get_if<std::string>(&row.outcome)) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *refusal);
      // Refusals must come before anything is made, so both the registry and the directory tree
      // are checked.
      EXPECT_TRUE(registry.profiles.empty());
      EXPECT_FALSE(std::filesystem::exists(dir / "profiles"));
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto& kinds = std::get<Strings>(row.outcome);
    // Has to hold before the loop, which indexes the entries by the position of their kind.
    ASSERT_EQ(registry.profiles.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      const auto& entry = registry.profiles[i];
      EXPECT_EQ(entry.account_kind, kinds[i]);
      EXPECT_EQ(entry.label, kinds[i] == "open" ? "Открытый" : "Личный");
      EXPECT_EQ(entry.network, "testnet");
      // The prefix "vault-" is 6 characters and 8 more follow, as in vault-0a1b2c3d, which makes
      // 14.
      EXPECT_EQ(entry.group.size(), 14u);
      EXPECT_EQ(entry.group.rfind("vault-", 0), 0u);
      // Every identity made by one request gets the same group, which is what lists them together
      // as rooms.
      EXPECT_EQ(entry.group, registry.profiles[0].group);
      EXPECT_TRUE(testing::core_profiles().meta_password_skipped(
          profile_dir(dir, entry.id)));  // "" is no password
    }
    EXPECT_EQ(registry.active, registry.profiles[0].id);
    auto backend = rowstate->lock();
    EXPECT_EQ(backend->active_profile_id(), registry.profiles[0].id);
    // One identity is active and the rest stand by: the row mixed makes two and has 1 on standby,
    // a row with one kind has 0.
    EXPECT_EQ(backend->standby.size(), kinds.size() - 1);
  }
}

TEST_F(Provisioning, RestoredIdentitiesCarryTheirMarks) {
  // Runs the same request with and without recover_rotation, so that the marks are shown to depend
  // on that flag alone.
  for (bool recover : {true, false}) {
    SCOPED_TRACE(recover ? "restored" : "new");
    auto rowstate = fresh_root(recover ? "restored" : "new");
    ProvisionRequest request{.mnemonic = testing::phrase_of(2),
                             .network = "testnet",
                             .kinds = Strings{"private", "open"},
                             .recover_rotation = recover};
    ASSERT_TRUE(provision_rooms(*rowstate, request).has_value());
    // Held through the loop below, which keeps pointers to databases owned by this state.
    auto backend = rowstate->lock();
    ASSERT_EQ(backend->standby.size(), 1u);
    // Covers the active identity and the one on standby, since a mark set only on the opened one
    // would leave the other without it.
    for (auto* db : {&*backend->db, &*backend->standby[0].db}) {
      auto rotation = messenger_store::get_blob(store_of(*db), "reg_rotation_recovery_pending.v1");
      auto bundle = messenger_store::get_blob(store_of(*db), "bundle_replacement_pending.v1");
      EXPECT_EQ(rotation.has_value(), recover);
      EXPECT_EQ(bundle.has_value(), recover);
      if (recover) {
        EXPECT_EQ(*rotation, base::Bytes{1});
      }
      // The settings are stored for both identities and in both runs, with the proxy off and the
      // addresses empty.
      EXPECT_EQ(
          std::string(base::as_text(*messenger_store::get_blob(store_of(*db), "app_settings_v1"))),
          R"({"proxy_required":false,"relay_url":"","socks5_url":"","use_proxy":false})");
    }
  }
  // Both identities of a group are listed as the profile's rooms.
  auto rowstate = fresh_root("restored");
  // Nothing has been unlocked in this new AppState, so the two rooms come from what the earlier
  // run left on disk.
  EXPECT_EQ(list_rooms(*rowstate).size(), 2u);
}

// Restoring the words of an identity this computer holds, locked behind its password as the
// launcher leaves it, makes no second profile of it, whichever password the second try gives
// and whichever command makes it. The same words' other compartment is another identity, and
// other words another person's: both are still made.
TEST_F(Provisioning, TheWordsOfAnIdentityAlreadyHereMakeNoSecondOne) {
  ProvisionRequest request{.mnemonic = testing::phrase_of(4),
                           .password = "correct horse",
                           .network = "testnet",
                           .kinds = Strings{"private"},
                           .recover_rotation = true};
  ASSERT_TRUE(provision_rooms(*state, request).has_value());
  // Closes the session, so the existing identity has to be recognised while its profile is locked
  // and not by looking at an open one.
  lock(*state);
  // Reads the registry from disk at each call, so it shows the state after the latest command.
  auto entries = [&] { return read_registry(testing::core_profiles(), keystore, root()).profiles; };

  // A different password and no password at all must both be refused in the same way; neither
  // makes the words count as new.
  for (std::optional<std::string> password :
       {std::optional<std::string>("another password"), std::optional<std::string>()}) {
    request.password = password;
    auto answer = provision_rooms(*state, request);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kPhraseIsExistingTavrin);
  }
  // The separate command for creating a single profile has to apply the same rule.
  EXPECT_EQ(
      create_profile(*state, testing::phrase_of(4), std::nullopt, "testnet", "private").error(),
      kPhraseIsExistingTavrin);
  EXPECT_EQ(entries().size(), 1u);
  // The first identity lies in the state root itself, so a profiles directory would mean that a
  // second one had been started.
  EXPECT_FALSE(std::filesystem::exists(root() / "profiles"));

  // Same words, other kind. The password is still the one the loop left in the request, which is
  // none.
  request.kinds = Strings{"open"};
  ASSERT_TRUE(provision_rooms(*state, request).has_value());
  lock(*state);
  request.mnemonic = testing::phrase_of(5);
  request.kinds = Strings{"private"};
  ASSERT_TRUE(provision_rooms(*state, request).has_value());
  auto made = entries();
  // The entries keep the order in which they were made: the first private one, its open
  // counterpart, then the private one of the other words.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[1].account_kind, "open");
  EXPECT_EQ(made[2].account_kind, "private");
}

// One who forgot the password of the copy locked here has the words for it: said so, they make
// the identity anew beside that copy, which stays as it was. A copy open now, or one without a
// password, has nothing to forget, and the words still make no second one of it.
TEST_F(Provisioning, AForgottenPasswordLetsTheWordsMakeTheLockedIdentityAnew) {
  // Only a copy that is both locked and has a password may be made anew; the other two rows each
  // lack one of these conditions.
  const struct {
    const char* name;
    std::optional<std::string> password;  // of the copy made first
    bool locked;
    bool made;
  } rows[] = {
      {"locked behind a password", "correct horse", true, true},
      {"open", "correct horse", false, false},
      {"without a password", std::nullopt, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto rowstate = fresh_root(row.name);
    ProvisionRequest request{.mnemonic = testing::phrase_of(4),
                             .password = row.password,
                             .network = "testnet",
                             .kinds = Strings{"private"},
                             .recover_rotation = true};
    ASSERT_TRUE(provision_rooms(*rowstate, request).has_value());
    if (row.locked) lock(*rowstate);
    request.password = "a new password";
    // The request is otherwise the first one with a new password, so this flag is what separates
    // the outcome from the refusals in the test above.
    request.password_forgotten = true;
    auto answer = provision_rooms(*rowstate, request);
    const auto entries =
        read_registry(testing::core_profiles(), keystore, root() / row.name).profiles;
    if (row.made) {
      EXPECT_TRUE(answer.has_value()) << answer.error();
      ASSERT_EQ(entries.size(), 2u);
      // The new identity gets an id of its own, so it does not take over the directory of the
      // locked copy.
      EXPECT_NE(entries[0].id, entries[1].id);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), kPhraseIsExistingTavrin);
      EXPECT_EQ(entries.size(), 1u);
    }
  }
}

TEST_F(Provisioning, BadPhraseAndMissingRegistryKey) {
  std::string words = testing::phrase_of(3);
  // Cuts off the last word at the last space, leaving a phrase one word short.
  ProvisionRequest request{.mnemonic = words.substr(0, words.rfind(' ')), .network = "testnet"};
  EXPECT_EQ(provision_rooms(*state, request).error(), "неверная recovery-фраза");
  // A directory in the place of the registry key's file keeps the key from being read or created,
  // although the keystore itself is available.
  std::filesystem::create_directories(root() / "registry.key.json");
  request.mnemonic = words;
  EXPECT_EQ(provision_rooms(*state, request).error(), "registry-key-unavailable");
  // The missing key has to be noticed before the first identity's database is created in the state
  // root.
  EXPECT_FALSE(std::filesystem::exists(root() / "messenger.db"));
}

}  // namespace
}  // namespace app_lib
