/*
 * Checks the seed of a typed recovery phrase against the identities this computer already holds,
 * and the upkeep of the main root fingerprints that outlive them. The first fixture lays out
 * profiles under its state root, open in a `Backend` or locked on disk, and asks through two
 * wrappers that give "ok" or the refusal's text. The main check asks about compartments; the other
 * compares with main roots and with identities of its own kind. The second fixture calls
 * `remember_main_root_fingerprint` directly and looks at the registry file it leaves.
 */
#include "app_lib/phrase_checks.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/profile_registry.h"
#include "backend_test_support.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using messenger_app::face::Compartment;
using messenger_app::face::IdentitySeed;

// A seed as the user would type it: a fresh phrase read back.
IdentitySeed generated_phrase() {
  // The seed goes through its words and back, fresh seed to phrase to seed, so the tests compare
  // what parsing yields and not the seed the words were made from.
  auto& profiles = messenger_app::face::core_session().profiles();
  auto phrase = profiles.seed_phrase(profiles.fresh_seed());
  auto seed = profiles.seed_of_phrase(base::as_text(phrase.view()));
  // This returns a value, so a gtest ASSERT cannot be used here. A generated phrase that does not
  // parse would leave the tests without a meaning, hence the abort.
  if (!seed) std::abort();
  return std::move(*seed);
}

// The expected text is taken from the crypto core's own display of the error, so the check has to
// pass that wording on unchanged.
const std::string kSameRoot = core_crypto::root_kdf::display(
    {.kind = core_crypto::root_kdf::ProfileDeriveError::Kind::GhostSameAsMain});

class PhraseChecks : public testing::StateRootFixture {
 protected:
  // The keystore, services and root belong to the base fixture, so they are constructed before
  // `backend` and destroyed after it.
  PhraseChecks() : backend(root(), root(), {}, keystore, services.session(), services) {}

  // Makes a profile and keeps it open as the active one.
  void open_active(const std::filesystem::path& dir, std::string kind, const IdentitySeed& seed) {
    // `make_profile` hands back an open store. Moving it into the backend is what makes the
    // profile open, and `profile_dir` has to name the same directory, so the two are set together.
    auto made = make_profile(dir, kind, seed);
    backend.profile_dir = dir;
    backend.db.emplace(std::move(made.db));
  }
  // Makes a profile and leaves it locked.
  void make_locked(const std::filesystem::path& dir, std::string kind, const IdentitySeed& seed,
                   messenger_app::face::Password password = std::nullopt) {
    // The result is dropped, so the store it carries is closed at the end of the statement. What
    // remains is the files, as with a profile nobody has unlocked.
    make_profile(dir, kind, seed, password);
  }
  // `true` selects the main check, and `compartments` are those the phrase is wanted for. A
  // refusal comes back as its text, so a failed expectation prints which refusal it was.
  std::string main_check(const IdentitySeed& seed, std::vector<Compartment> compartments) {
    auto checked = check_phrase_against_profiles(backend, seed, true, compartments);
    return checked ? "ok" : checked.error();
  }
  // `false` selects the check against main roots. It takes no compartments, because a root is the
  // same whichever of them the main identity uses.
  std::string vazovo_check(const IdentitySeed& seed) {
    auto checked = check_phrase_against_profiles(backend, seed, false, {});
    return checked ? "ok" : checked.error();
  }

  Backend backend;
};

// With no profile and no registry the main check has nothing to collide with and passes. The other
// one needs a main root to compare with, so it refuses instead of taking the absence for a pass.
TEST_F(PhraseChecks, EmptyStateRoot) {
  auto seed = generated_phrase();
  EXPECT_EQ(main_check(seed, {Compartment::Private}), "ok");
  EXPECT_EQ(vazovo_check(seed), kNoMainRootFingerprint);
}

// The main check refuses per compartment: the words of a private profile are taken for Private and
// still free for Open. The root check refuses the same words outright and passes unrelated ones,
// since the open store gives it a root to compare with.
TEST_F(PhraseChecks, OpenMainProfile) {
  auto main = generated_phrase();
  open_active(root() / "profiles" / "m", "private", main);
  EXPECT_EQ(main_check(main, {Compartment::Private}), kPhraseIsExistingTavrin);
  EXPECT_EQ(main_check(main, {Compartment::Open}), "ok");
  EXPECT_EQ(main_check(generated_phrase(), {Compartment::Private, Compartment::Open}), "ok");
  EXPECT_EQ(vazovo_check(main), kSameRoot);
  EXPECT_EQ(vazovo_check(generated_phrase()), "ok");
}

TEST_F(PhraseChecks, LockedMainProfiles) {
  auto guarded = generated_phrase();
  make_locked(root(), "private", guarded, "correct horse");
  // Unrelated words are refused too. While the profile is locked behind its password its root
  // cannot be compared, so no phrase can be ruled out.
  EXPECT_EQ(vazovo_check(generated_phrase()), kVazovoPhraseCheckUnavailable);
  // A password-protected locked profile is known by its descriptor as well: its words are an
  // identity this computer holds, in that compartment only.
  EXPECT_EQ(main_check(guarded, {Compartment::Private}), kPhraseIsExistingTavrin);
  EXPECT_EQ(main_check(guarded, {Compartment::Open}), "ok");
  // The descriptor is enough to tell other words apart, so the locked profile does not block the
  // main check as it blocks the other one.
  EXPECT_EQ(main_check(generated_phrase(), {Compartment::Private}), "ok");

  auto open_phrase = generated_phrase();
  make_locked(root() / "profiles" / "nopass", "open", open_phrase);
  // A password-less one is caught by its descriptor.
  EXPECT_EQ(main_check(open_phrase, {Compartment::Open}), kPhraseIsExistingTavrin);
}

// The words of one of two locked identities, the other one active: the refusal makes the one
// they belong to the session's and the registry's active one, so that what opens next is it.
// While a profile is open nothing moves.
TEST_F(PhraseChecks, TheIdentityOfTheWordsGivenIsActiveOnceTheyAreRefused) {
  auto first = generated_phrase();
  auto second = generated_phrase();
  make_locked(root() / "profiles" / "first", "private", first, "correct horse");
  make_locked(root() / "profiles" / "second", "private", second, "correct horse");
  ProfileRegistry registry;
  registry.profiles.push_back({.id = "first", .label = "1", .account_kind = "private"});
  registry.profiles.push_back({.id = "second", .label = "2", .account_kind = "private"});
  registry.active = "second";
  ASSERT_TRUE(try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
  // Read from disk on each call, so the expectations see what was stored and not the `registry`
  // object above.
  const auto active = [&] {
    return read_registry(testing::core_profiles(), keystore, root()).active;
  };

  // Words that are refused by nothing move nothing: "second" stays active.
  EXPECT_EQ(main_check(generated_phrase(), {Compartment::Private}), "ok");
  EXPECT_EQ(active(), "second");
  // The session points at "second" with no store open, which is the locked state in which a
  // refusal may move the active identity. Both the registry and the backend must then name
  // "first".
  backend.profile_dir = root() / "profiles" / "second";
  EXPECT_EQ(main_check(first, {Compartment::Private}), kPhraseIsExistingTavrin);
  EXPECT_EQ(active(), "first");
  EXPECT_EQ(backend.active_profile_id(), "first");

  backend.profile_dir = root() / "profiles" / "first";
  // Now "first" is really open. The words of "second" get the same refusal as before, but
  // switching would pull the session away from its open store, so both active ids must stay.
  backend.db.emplace(MUST(messenger_app::face::core_session().profiles().unlock_full(
                              keystore, backend.profile_dir, std::string("correct horse")))
                         .db);
  EXPECT_EQ(main_check(second, {Compartment::Private}), kPhraseIsExistingTavrin);
  EXPECT_EQ(active(), "first");
  EXPECT_EQ(backend.active_profile_id(), "first");
}

TEST_F(PhraseChecks, VazovoIdentityOfItsOwnPhrase) {
  auto own = generated_phrase();
  make_locked(root() / "profiles" / "v", "max", own);
  // The refusal has a text of its own and does not depend on the compartment: Private is asked for
  // here, Open further down, with the same answer.
  EXPECT_EQ(main_check(own, {Compartment::Private}), kPhraseIsShadowPhrase);
  EXPECT_EQ(main_check(generated_phrase(), {Compartment::Private}), "ok");
  // Its own words restored again: that identity is here.
  EXPECT_EQ(vazovo_check(own), kPhraseIsExistingVazovo);

  // Open, with its stored seed, the same.
  backend.profile_dir = root() / "profiles" / "v";
  // Made without a password, so `std::nullopt` unlocks it. The answers must not depend on whether
  // the seed comes from an open store or the identity is known from a locked one.
  backend.db.emplace(MUST(messenger_app::face::core_session().profiles().unlock_full(
                              keystore, backend.profile_dir, std::nullopt))
                         .db);
  EXPECT_EQ(main_check(own, {Compartment::Open}), kPhraseIsShadowPhrase);
  EXPECT_EQ(vazovo_check(own), kPhraseIsExistingVazovo);
}

// Each row breaks one thing about the state root, and both checks must answer that they cannot
// tell. `seed` belongs to none of the profiles made here, so a check that skipped what it could
// not examine would wrongly say "ok".
TEST_F(PhraseChecks, RefusalsOfWhatCannotBeExamined) {
  auto seed = generated_phrase();
  struct Row {
    const char* name;
    // Run inside the loop, after the root is cleared, so the damage of one row does not reach the
    // next. The unreadable registry is a directory standing at the file's path: it exists but
    // cannot be read as a file.
    std::function<void()> damage;
  } rows[] = {
      {"a stray directory",
       [&] { std::filesystem::create_directories(root() / "profiles" / "stray"); }},
      {"an unreadable registry",
       [&] { std::filesystem::create_directories(root() / kRegistryFile); }},
      {"an undecodable registry",
       [&] { testing::write_text(root() / kRegistryFile, R"({"profiles":[{"id":"x"}]})"); }},
      {"a ghost compartment under a Main kind tag",
       [&] {
         auto dir = root() / "profiles" / "mixed";
         make_locked(dir, "open", generated_phrase());
         // The descriptor in the metadata file names another compartment than it was made for.
         std::string meta = testing::file_text(dir / "profile.meta.json");
         // The search for "open" starts at the `compartment_kind` key, so an earlier "open"
         // elsewhere in the metadata is not the one replaced.
         auto kind = meta.find("\"compartment_kind\"");
         auto open = meta.find("\"open\"", kind);
         ASSERT_TRUE(kind != std::string::npos && open != std::string::npos);
         // 6 is the length of "open" with its two quotes. They are replaced along with the word,
         // so the file stays valid JSON and the disagreement is the sole damage.
         meta.replace(open, 6, "\"max\"");
         testing::write_text(dir / "profile.meta.json", meta);
       }},
      {"a registry entry whose id leaves the profiles directory",
       [&] {
         ProfileRegistry registry;
         // Joined to the profiles directory, this id would lead to `elsewhere` directly under the
         // root, outside the place where profiles are kept.
         registry.profiles.push_back({.id = "../elsewhere", .label = "E"});
         ASSERT_TRUE(
             try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
       }},
      {"a registry that notes another kind",
       [&] {
         make_locked(root() / "profiles" / "noted", "open", generated_phrase());
         ProfileRegistry registry;
         // The directory was made as "open" and its entry says "private". Neither is taken over
         // the other; the disagreement itself makes the check unavailable.
         registry.profiles.push_back({.id = "noted", .label = "N", .account_kind = "private"});
         ASSERT_TRUE(
             try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
       }},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(root() / "profiles");
    // `remove_all` copes with both forms the registry takes in these rows, a file and a directory.
    std::filesystem::remove_all(root() / kRegistryFile);
    row.damage();
    EXPECT_EQ(main_check(seed, {Compartment::Private}), kPhraseCheckUnavailable) << row.name;
    EXPECT_EQ(vazovo_check(seed), kVazovoPhraseCheckUnavailable) << row.name;
  }
}

TEST_F(PhraseChecks, RememberedFingerprintOutlivesItsProfile) {
  auto main = generated_phrase();
  auto dir = root() / "profiles" / "gone";
  auto made = make_profile(dir, "private", main);
  ASSERT_TRUE(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                             dir, made.db)
                  .has_value());
  // Assigning a store over a scratch file lets go of the one inside `dir`, so its files are no
  // longer held open when the directory is removed.
  made.db = messenger_app::face::profile_over(
      MUST(messenger_store::EncryptedDb::open(root() / "scratch.db", made.profile_key)));
  std::filesystem::remove_all(dir);
  // No profile is left, only the remembered fingerprint. It still refuses the old words, and it
  // lets unrelated ones pass where an empty root would answer that there is no fingerprint.
  EXPECT_EQ(vazovo_check(main), kSameRoot);
  EXPECT_EQ(vazovo_check(generated_phrase()), "ok");
}

TEST_F(PhraseChecks, CheckOfAccountKinds) {
  auto main = generated_phrase();
  open_active(root() / "profiles" / "m", "open", main);
  // The profile is in the open compartment. "demo" runs into it and is refused, while "Private"
  // and "max" do not, so the same words pass for them.
  EXPECT_EQ(check_main_phrase_against_vazovo_profiles(backend, main, {"demo"}).error(),
            kPhraseIsExistingTavrin);
  EXPECT_TRUE(check_main_phrase_against_vazovo_profiles(backend, main, {"Private", "max"}));
}

class RememberFingerprint : public testing::StateRootFixture {};

TEST_F(RememberFingerprint, RecordsOnceAndNothingForVazovo) {
  auto main = generated_phrase();
  auto made = make_profile(root(), "private", main);
  ASSERT_TRUE(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                             root(), made.db)
                  .has_value());
  auto registry = read_registry(testing::core_profiles(), keystore, root());
  // Exactly one fingerprint, equal to the one computed from the phrase's seed, so what is read out
  // of the store matches what a typed phrase will be compared with.
  EXPECT_EQ(registry.main_root_fingerprints,
            std::vector<MainRootFingerprint>{
                messenger_app::face::core_session().profiles().main_root_fingerprint(main)});
  EXPECT_EQ(registry.profiles.size(), 1u);  // the default profile's entry is now written

  std::string once = testing::file_text(root() / kRegistryFile);
  ASSERT_TRUE(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                             root(), made.db)
                  .has_value());
  EXPECT_EQ(testing::file_text(root() / kRegistryFile), once);  // no second write

  // A `max` profile is answered with success as well, but the file stays byte for byte the same:
  // neither a fingerprint nor an entry for `v` is added.
  auto vazovo = make_profile(root() / "profiles" / "v", "max", generated_phrase());
  ASSERT_TRUE(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                             root() / "profiles" / "v", vazovo.db)
                  .has_value());
  EXPECT_EQ(testing::file_text(root() / kRegistryFile), once);
}

TEST_F(RememberFingerprint, FailuresAndTheUndecodableRegistry) {
  auto made = make_profile(root(), "private", generated_phrase());
  // The registry key already exists, so the failure below comes from the unavailable keystore and
  // not from a key that was never made.
  ASSERT_TRUE(messenger_app::face::core_session().profiles().has_registry_key(keystore, root()));
  keystore.set_available(false);
  EXPECT_EQ(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                           root(), made.db)
                .error(),
            kMainRootFingerprintNotSaved);
  keystore.set_available(true);

  testing::write_text(root() / kRegistryFile, "{broken");
  ::testing::internal::CaptureStderr();
  // An undecodable registry is reported on standard error and answered as success. The file is
  // left as it was, since writing a new one would lose whatever it still holds.
  EXPECT_TRUE(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                             root(), made.db)
                  .has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[D-504] отпечаток корня Основной не сохранён: реестр профилей не разбирается\n");
  EXPECT_EQ(testing::file_text(root() / kRegistryFile), "{broken");

  // The stored seed is replaced by one of 31 bytes, from which no fingerprint can be had. That is
  // a failure, unlike the broken registry.
  messenger_app::testing::put(store_of(made.db), "identity_seed", base::Bytes(31, 1));
  // The broken file goes, so the refusal below is owed to the seed alone.
  std::filesystem::remove(root() / kRegistryFile);
  EXPECT_EQ(remember_main_root_fingerprint(messenger_app::face::core_session(), keystore, root(),
                                           root(), made.db)
                .error(),
            kMainRootFingerprintNotSaved);
}

}  // namespace
}  // namespace app_lib
