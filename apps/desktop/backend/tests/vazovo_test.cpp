/*
 * Covers the two ways to get a Vazovo profile: confirming words of a phrase that ghost_begin drew,
 * and provisioning from a phrase the caller supplies. Between begin and confirm the draft lives in
 * the shared state; a new begin replaces it, a cancel or a wrong answer drops it, and an
 * unavailable registry key leaves it for another try. Success makes the new profile the active
 * one. The tests judge the outcome by the registry read back from the root and by values in the
 * open profile's store.
 */
#include "app_lib/vazovo.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app_lib/app_state.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/rooms.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "base/utf8.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using Strings = std::vector<std::string>;

// Splits on any run of whitespace, so no empty words appear and an index in the result is the
// zero-based position that ghost_begin takes.
Strings words_of(const std::string& phrase) {
  Strings words;
  std::istringstream in(phrase);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class Vazovo : public testing::AppFixture {
 protected:
  // The Main profile "default", open.
  void open_main() {
    make_profile(root(), "private", testing::seed_of(1));
    ASSERT_TRUE(unlock(app, std::nullopt).has_value());
  }
  // A failure is recorded but does not stop the test, since the fatal assertions need a void
  // function. The caller then gets an empty list, so its size is worth checking before indexing.
  Strings begin(const std::vector<int64_t>& positions) {
    auto phrase = ghost_begin(*state, positions);
    EXPECT_TRUE(phrase.has_value()) << phrase.error();
    return phrase ? words_of(*phrase) : Strings{};
  }
  // Needs an open profile, because the store is reached through backend->db. "<absent>" keeps a
  // missing key apart from an empty value.
  std::string stored(std::string_view key) {
    auto backend = state->lock();
    auto value = messenger_store::get_blob(store_of(*backend->db), key);
    return value ? std::string(base::as_text(*value)) : "<absent>";
  }
};

TEST_F(Vazovo, BeginChecksPositionsAndTheOpenSeed) {
  EXPECT_EQ(ghost_begin(*state, {}).error(), kBadConfirmPositions);
  // The phrase has 24 words, so positions run from 0 to 23, and one bad position refuses the whole
  // list.
  EXPECT_EQ(ghost_begin(*state, {3, 24}).error(), kBadConfirmPositions);
  EXPECT_EQ(ghost_begin(*state, {-1}).error(), kBadConfirmPositions);
  // The refused calls above left no draft to cancel.
  EXPECT_FALSE(ghost_cancel(*state));
  EXPECT_EQ(begin({0, 23}).size(), 24u);  // no profile open
  EXPECT_TRUE(ghost_cancel(*state));
  EXPECT_FALSE(ghost_cancel(*state));

  open_main();
  {
    // The block gives the lock back before ghost_begin is handed the same state.
    auto backend = state->lock();
    messenger_app::testing::put(store_of(*backend->db), "identity_seed", base::Bytes(31, 7));
  }
  // The empty list is a bad request too, but the damaged seed is reported: with a profile open,
  // the seed is checked before the positions.
  EXPECT_EQ(ghost_begin(*state, {}).error(), kDamagedProfileSeed);
}

TEST_F(Vazovo, WizardTable) {
  open_main();
  struct Row {
    const char* what;
    // Builds the answer from the right words, given in the order of the positions: with {2, 5, 11,
    // 20}, e[0] is words[2] and e[3] is words[20].
    std::function<Strings(const Strings& expected)> supply;
    bool confirmed;
  } rows[] = {
      {"upper case and blanks",
       [](const Strings& e) {
         Strings s;
         for (std::string w : e) {
           // The cast matters because toupper is undefined for negative values, which a plain char
           // may hold.
           for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
           s.push_back("  " + w + "\t");
         }
         return s;
       },
       true},
      {"wrong order", [](const Strings& e) { return Strings{e[1], e[0], e[2], e[3]}; }, false},
      {"three of four", [](const Strings& e) { return Strings{e[0], e[1], e[2]}; }, false},
      {"a blank word", [](const Strings& e) { return Strings{e[0], e[1], e[2], " "}; }, false},
  };
  std::vector<int64_t> positions = {2, 5, 11, 20};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Strings words = begin(positions);
    ASSERT_EQ(words.size(), 24u);
    Strings expected;
    for (auto p : positions) expected.push_back(words[size_t(p)]);
    // The draft left behind by a skipped row is replaced by the next row's begin.
    if (expected[0] == expected[1]) continue;  // a repeated word would make the order row pass
    // Neither a password nor a network is given, so the new profile takes the network of the
    // active one.
    auto answer = ghost_confirm(*state, row.supply(expected), std::nullopt, std::nullopt);
    EXPECT_EQ(answer.has_value(), row.confirmed);
    if (!row.confirmed) {
      EXPECT_EQ(answer.error(), kConfirmWordsMismatch);
      // One wrong answer uses up the draft: even the right words are refused afterwards, and a new
      // phrase has to be drawn.
      EXPECT_EQ(ghost_confirm(*state, expected, std::nullopt, std::nullopt).error(),
                kNoVazovoDraft);
    }
  }
  // The one that was confirmed is active: its own group, its defaults, listed alone.
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  // The Main profile and the one confirmed row; the refused rows must add no entry.
  ASSERT_EQ(registry.profiles.size(), 2u);
  const ProfileEntry& ghost = registry.profiles[1];
  EXPECT_EQ(ghost.label, "Vazovo");
  EXPECT_EQ(ghost.account_kind, "max");
  EXPECT_EQ(ghost.group, ghost.id);
  EXPECT_EQ(ghost.network, "Testnet");  // the active profile's network
  EXPECT_EQ(registry.active, ghost.id);
  EXPECT_EQ(state->lock()->active_profile_id(), ghost.id);
  // Confirming switched the open profile, so this reads the new profile's store and not the
  // Main's.
  EXPECT_EQ(stored("cover_traffic_on"), "0");
  EXPECT_EQ(stored("account_kind"), "max");
  auto rooms = list_rooms(*state);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].id, ghost.id);
}

TEST_F(Vazovo, SecondBeginReplacesTheDraft) {
  Strings first = begin({0, 1, 2, 3});
  Strings second = begin({0, 1, 2, 3});
  Strings old(first.begin(), first.begin() + 4);
  // If both draws began with the same four words, the old words would be the right answer and the
  // refusal below could not be expected.
  if (old == Strings(second.begin(), second.begin() + 4)) GTEST_SKIP() << "equal draws";
  // The network is passed because no profile is open here to take it from.
  EXPECT_EQ(ghost_confirm(*state, old, std::nullopt, "testnet").error(), kConfirmWordsMismatch);
}

TEST_F(Vazovo, DraftSurvivesAMissingRegistryKey) {
  Strings words = begin({4, 9});
  // A directory in the place of the key file makes the key unavailable without touching the draft.
  std::filesystem::create_directories(root() / "registry.key.json");
  EXPECT_EQ(ghost_confirm(*state, {words[4], words[9]}, std::nullopt, "testnet").error(),
            "registry-key-unavailable");
  std::filesystem::remove(root() / "registry.key.json");
  // The same words work after the refusal, so the draft was kept. The blanks around the network
  // are trimmed before it is stored, and an empty password is accepted.
  ASSERT_TRUE(ghost_confirm(*state, {words[4], words[9]}, "", " mainnet ").has_value());
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  // Only the new profile is listed, since this test never made a Main.
  ASSERT_EQ(registry.profiles.size(), 1u);
  EXPECT_EQ(registry.profiles[0].network, "mainnet");
  EXPECT_FALSE(state->lock()->ghost_draft);
}

TEST_F(Vazovo, RestoreFromItsOwnPhrase) {
  open_main();
  // The open Main identity's phrase is refused before anything is made.
  auto refused =
      provision_ghost_from_phrase(*state, testing::phrase_of(1), std::nullopt, "testnet");
  ASSERT_FALSE(refused.has_value());
  // rfind with start 0 can match only at the beginning, so this is a prefix test and the rest of
  // the message is left open.
  EXPECT_EQ(refused.error().rfind("корень Independent-Призрака даёт ТУ ЖЕ личность", 0), 0u)
      << refused.error();
  // The registry still has just the Main and there is no profiles folder, so the refusal came
  // before any write.
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).profiles.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(root() / "profiles"));

  EXPECT_EQ(provision_ghost_from_phrase(*state, "abandon abandon", std::nullopt, "testnet").error(),
            "неверная recovery-фраза");
  ASSERT_TRUE(
      provision_ghost_from_phrase(*state, " " + testing::phrase_of(5) + " ", std::nullopt, "testnet")
          .has_value());
  ProfileRegistry registry = read_registry(testing::core_profiles(), keystore, root());
  ASSERT_EQ(registry.profiles.size(), 2u);
  EXPECT_EQ(registry.active, registry.profiles[1].id);
  EXPECT_EQ(registry.profiles[1].label, "Vazovo");
  EXPECT_EQ(stored("account_kind"), "max");
  // These marks are a single byte of value 1, not the character "1", unlike the textual "0" of
  // cover_traffic_on.
  EXPECT_EQ(stored("reg_rotation_recovery_pending.v1"), std::string(1, '\1'));
  EXPECT_EQ(stored("bundle_replacement_pending.v1"), std::string(1, '\1'));

  // The same words once more, all locked: that Vazovo identity is here, and it is said before
  // the locked Main identity's refusal, which opening the Main would only lead back to.
  lock(*state);
  // The match is found with every profile locked and with a new password given, so it relies on
  // neither an open store nor the old password.
  EXPECT_EQ(
      provision_ghost_from_phrase(*state, testing::phrase_of(5), "a password", "testnet").error(),
      kPhraseIsExistingVazovo);
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).profiles.size(), 2u);
}

}  // namespace
}  // namespace app_lib
