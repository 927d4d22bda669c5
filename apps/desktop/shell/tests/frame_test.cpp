// The interface's frame and its first screens in the real window over a scripted core: a
// newcomer's onboarding, the unlock screen, the lock and the panic lock, the launcher, the
// sections of a Vazovo identity and switching identities. Screenshots of the screens stay in
// the build directory for a person to look at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include "app_lib/shell/testing/page_test.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {
namespace {

using messenger_app::testing::TempDir;

// Takes the page from its start check through onboarding, unlocking, the launcher and the identity
// sheet to the main view and back. With the scripted core the replies hold no state: a test must
// itself change app_status, account_kind or list_profiles before the click after which the page
// reads them. Tests that call start_real(), and the last one with its own driver, run the
// program's core instead, with longer waits, and some of them look at the files it leaves.
// Creating an identity ends in a button that must be held, so waits there have to cover the hold
// too. The phrase below has the 24 words that the page expects.
constexpr const char* kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident account "
    "accuse achieve acid acoustic acquire across act action actor actress actual";

// What the start check does with a locked state depends on the list of profiles: one entry leads
// to the password prompt, several lead to the launcher.
const std::string kLocked = R"({"profile_exists":true,"unlocked":false,"password_protected":true,"platform":"linux"})";

class FrameTest : public PageTest {
 protected:
  // While no onboarding is on screen the expression is undefined, which equals no stage name, so
  // the wait goes on without a script error.
  bool on_stage(std::string_view stage) {
    return wait("document.querySelector('[data-screen=onboarding]')?.dataset.stage === " + js(stage));
  }
  // From the safety stage to a created identity: phrase shown, the four words typed back as
  // the page shows them, `password` twice, the button held with the pointer.
  void create_one(const std::string& password) {
    // The caller must have brought the page to the safety stage. A run for both identities comes
    // through here twice, once for each.
    ASSERT_TRUE(on_stage("safety"));
    // A click toggles the box, so it has to be unticked on entry; a ticked one would be cleared
    // and the next button would stay shut.
    click("[data-role=safety-confirm]");
    click("[data-action=next]");
    ASSERT_TRUE(on_stage("phrase"));
    click("[data-action=reveal]");
    // Read from the page and not from kPhrase, so the helper works for any phrase, also one that
    // the real core has just made up.
    auto words = page("return [...document.querySelectorAll('[data-role=words] li .w')].map((w) => w.textContent);");
    click("[data-action=next]");
    ASSERT_TRUE(on_stage("verify"));
    // The page chooses which words to ask for. Its positions count from 1 and the array from 0:
    // position 5 is answered with words[4].
    auto positions = page("return [...document.querySelectorAll('[data-role=answer]')].map((f) => Number(f.dataset.position));");
    for (const auto& p : positions.elements())
      type("[data-position='" + std::to_string(p.number()) + "']", words[p.number() - 1].text());
    // Enter in a word's field goes on, as the button does.
    press_enter("[data-position='" + std::to_string(positions[positions.size() - 1].number()) + "']");
    ASSERT_TRUE(on_stage("vault"));
    type("[data-role=new-password]", password);
    type("[data-role=repeat-password]", password);
    click("[data-action=next]");
    ASSERT_TRUE(on_stage("complete"));
    // No pointerup follows, so the button counts as held until the identity is made and the button
    // goes away.
    page("document.querySelector('[data-role=hold]').dispatchEvent(new PointerEvent('pointerdown')); return null;");
    // The extra 8 seconds leave room for the hold itself on top of the usual limit; if it fails,
    // the page's own error text is printed.
    ASSERT_TRUE(driver_->wait_until("document.querySelector('[data-role=hold]') === null", wait_limit_ + 8s))
        << text("[data-role=flow-error]");
  }
};

TEST_F(FrameTest, ANewcomerCreatesATavrinIdentityAndReachesTheMainView) {
  // With no profile on disk the start check goes straight to onboarding.
  core_.answer("app_status", R"({"profile_exists":false,"unlocked":false,"password_protected":true,"platform":"linux"})");
  // A reply is JSON text, so js() puts the phrase in quotes.
  core_.answer("generate_mnemonic", js(kPhrase));
  // Called over and over while the button is held; the count is checked below.
  core_.answer("kdf_strengthen_tick", "true");
  core_.answer("provision_rooms", "null");
  core_.answer("account_kind", R"("private")");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
  core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":4})");
  start();
  ASSERT_TRUE(on_stage("locale"));
  EXPECT_EQ(text("h1"), "Настройка Tavrin");
  EXPECT_EQ(text("[data-role=step]"), "Шаг 1 / 8");
  screenshot("onboarding-locale");
  // Panic lock outside "ready" does nothing.
  driver_->shell().emit("global-panic-lock", "null");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  screenshot("onboarding-entry");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("choice"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("safety"));
  // The stage stays shut until the box is ticked.
  EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), true);
  click("[data-role=safety-confirm]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("phrase"));
  // The words must be revealed before the person can go on.
  EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), true);
  click("[data-action=reveal]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=words] li').length === 24"));
  screenshot("onboarding-phrase");
  // The words as the page shows them, by position.
  auto words = page("return [...document.querySelectorAll('[data-role=words] li .w')].map((w) => w.textContent);");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("verify"));
  auto positions = page("return [...document.querySelectorAll('[data-role=answer]')].map((f) => Number(f.dataset.position));");
  ASSERT_EQ(positions.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    int p = positions[i].number();
    EXPECT_TRUE(p >= 1 && p <= 24);
    if (i) {
      // Strictly rising order also proves that the four positions are distinct.
      EXPECT_LT(positions[i - 1].number(), p);
    }
  }
  // A wrong word keeps the stage shut and shows the mismatch once all four are filled.
  for (size_t i = 0; i < 4; ++i)
    type("[data-position='" + std::to_string(positions[i].number()) + "']", i == 3 ? "wrong" : words[positions[i].number() - 1].text());
  // Three answers are right and the fourth is "wrong", a word that kPhrase does not contain, so it
  // cannot match by chance whichever positions were drawn.
  EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), true);
  EXPECT_EQ(text("[data-role=mismatch]"), "Слова не совпадают с фразой. Проверьте записанное.");
  // Answers in capitals with blanks around them pass.
  std::string last = words[positions[3].number() - 1].text();
  // Only the last answer is retyped, and the other three are still in their fields. If position 24
  // is asked for, "actual" goes in as "  ACTUAL " with blanks around it.
  for (auto& c : last) c = char(std::toupper(c));
  type("[data-position='" + std::to_string(positions[3].number()) + "']", "  " + last + " ");
  EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), false);
  screenshot("onboarding-verify");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("vault"));
  type("[data-role=new-password]", "short");
  EXPECT_EQ(text("[data-role=too-short]"), "Не менее 8 символов.");
  type("[data-role=new-password]", "correct horse");
  // One letter short of the password, 12 characters against 13: long enough to be accepted, so the
  // mismatch is the only complaint left.
  type("[data-role=repeat-password]", "correct hors");
  EXPECT_EQ(text("[data-role=mismatch]"), "Пароли не совпадают.");
  type("[data-role=repeat-password]", "correct horse");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("complete"));
  screenshot("onboarding-complete");

  // Let go after two seconds: nothing is created and the progress is back at 0.
  page("document.querySelector('[data-role=hold]').dispatchEvent(new PointerEvent('pointerdown')); return null;");
  // The pause runs inside the page and the call returns when it is over. Two seconds is less than
  // the three that the hold takes.
  page("await new Promise((r) => setTimeout(r, 2000)); return null;");
  page("document.querySelector('[data-role=hold]').dispatchEvent(new PointerEvent('pointerup')); return null;");
  // A moment more, so that a creation started in spite of the release would show up in the count.
  page("await new Promise((r) => setTimeout(r, 200)); return null;");
  EXPECT_EQ(calls_of("provision_rooms"), 0u);
  EXPECT_EQ(page("return document.querySelector('[data-role=hold-progress]').value;"), 0);
  // Shows that the hold was really under way before it was let go. The exact number depends on the
  // machine, so only a lower bound is checked.
  EXPECT_GT(calls_of("kdf_strengthen_tick"), 10u);

  // Held for three seconds with the Space key (its auto-repeat ignored): the identity is made.
  page(R"(const b = document.querySelector('[data-role=hold]'); b.focus();
          b.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', bubbles: true}));
          b.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', repeat: true, bubbles: true}));
          return null;)");
  // No keyup was sent, so the key counts as held to the end, and the button disappears when the
  // identity is made.
  ASSERT_TRUE(wait("document.querySelector('[data-role=hold]') === null"));
  // Exactly one: neither the abandoned hold nor the repeated keydown led to a creation of its own.
  EXPECT_EQ(calls_of("provision_rooms"), 1u);
  // The full arguments for a new identity: one private kind and both recovery flags off. The
  // restore test below differs in the password and in recoverRotation.
  EXPECT_EQ(last_args("provision_rooms"), JsonValue({{"mnemonic", kPhrase},
                                                     {"password", "correct horse"},
                                                     {"network", "testnet"},
                                                     {"mode", "all"},
                                                     {"kinds", {"private"}},
                                                     {"recoverRotation", false},
                                                     {"passwordForgotten", false}}));
  EXPECT_EQ(text("[data-action=next]"), "Открыть Tavrin");
  screenshot("onboarding-created");
  // The core is scripted and does not become unlocked by itself; the page must find this state
  // when it leaves onboarding.
  core_.answer("app_status", kUnlocked);
  click("[data-action=next]");
  ASSERT_TRUE(on_screen("ready"));
  ASSERT_TRUE(wait("document.querySelector('[data-role=chip]')?.dataset.tone === 'ok'"));
  screenshot("ready");
  // Covers the whole run, including the panic lock sent during the first stage.
  EXPECT_EQ(calls_of("lock"), 0u);
  // Neither the phrase nor the password reached page storage.
  auto stored = page("return JSON.stringify(Object.entries(localStorage));").text();
  // The first word of the phrase and the last of the password stand for the whole; a stored copy
  // of either would contain them.
  EXPECT_EQ(stored.find("abandon"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("horse"), std::string::npos) << stored;
}

TEST_F(FrameTest, AWrongPasswordEmptiesTheFieldAndTheRightOneUnlocksThenLockAndPanicLock) {
  core_.answer("app_status", kLocked);
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true,"network":"testnet"}])");
  core_.refuse("unlock", "wrong password");
  core_.answer("account_kind", R"("private")");
  // A status that cannot be read is shown as no connection; the chip is checked for it once the
  // profile is open.
  core_.refuse("swarm_status", "locked");
  start();
  ASSERT_TRUE(on_screen("password-prompt"));
  EXPECT_EQ(text("h1"), "С возвращением");
  // An empty password cannot be submitted.
  EXPECT_EQ(page("return document.querySelector('[data-action=submit]').disabled;"), true);
  type("[data-role=password]", "not it");
  click("[data-action=submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=prompt-error]').textContent !== ''"));
  EXPECT_EQ(text("[data-role=prompt-error]"), "Не удалось разблокировать. Проверьте пароль и попробуйте ещё раз.");
  // The failed password does not stay in the field, so the next attempt starts from nothing.
  EXPECT_EQ(page("return document.querySelector('[data-role=password]').value;"), "");
  EXPECT_EQ(last_args("unlock"), JsonValue({{"password", "not it"}}));
  screenshot("unlock-wrong");
  // A damaged or missing database is not a wrong password, nor is a file that cannot tell the
  // two apart, nor a database that the disk or another program's lock refused: the prompt says
  // what the core says.
  for (const std::string refusal :
       {"store error: database damaged: its key is right, but the file does not read back as it "
        "was written; restore it from a backup",
        "the profile's database is missing or empty: restore it from a backup",
        "wrong password or damaged file", "store error: database error: database is locked",
        "io error: profile.meta.json: No space left on device"}) {
    // "wrong password" alone became the page's own sentence above, while "wrong password or
    // damaged file" in this list has to appear as it is. The page must therefore compare the whole
    // text and not just its beginning.
    core_.refuse("unlock", refusal);
    // Typed anew each time, because a failed attempt empties the field.
    type("[data-role=password]", "the right one");
    click("[data-action=submit]");
    // Waits for this exact text and not for any: the message of the previous attempt may still be
    // on screen.
    ASSERT_TRUE(wait("document.querySelector('[data-role=prompt-error]').textContent === " +
                     js(refusal)))
        << refusal;
  }

  core_.answer("unlock", "null");
  // Both replies change before the submit: the unlock succeeds, and the state read afterwards has
  // to agree with it.
  core_.answer("app_status", kUnlocked);
  type("[data-role=password]", "the right one");
  click("[data-action=submit]");
  ASSERT_TRUE(on_screen("ready"));
  ASSERT_TRUE(wait("document.querySelector('[data-role=chip]')?.dataset.tone === 'bad'"));
  EXPECT_EQ(text("[data-role=chip]"), "Нет связи");

  // A lock that fails keeps the application open with its text.
  core_.refuse("lock", "не удалось закрыть профиль");
  ASSERT_TRUE(wait("document.querySelector('[data-action=lock]')"));
  click("[data-action=lock]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=frame-error]')?.textContent === 'не удалось закрыть профиль'"));
  // The panic lock locks; the start check then shows the unlock screen.
  core_.answer("lock", "null");
  // Set before the signal, because the start check that follows the lock reads it to choose the
  // screen.
  core_.answer("app_status", kLocked);
  driver_->shell().emit("global-panic-lock", "null");
  ASSERT_TRUE(on_screen("password-prompt"));
  // The refused click and the panic lock: a refused call counts as well.
  EXPECT_EQ(calls_of("lock"), 2u);
}

TEST_F(FrameTest, TheLauncherTellsIdentitiesApartAndAsksForAProtectedOnesPassword) {
  core_.answer("app_status", kLocked);
  // The two private ids share their first six characters and differ in the seventh, which is just
  // as far as the shortened id in the rows below goes.
  core_.answer("list_profiles", R"([
    {"id":"abcdef1aaa","account_kind":"private","password_protected":true,"active":true},
    {"id":"abcdef2bbb","account_kind":"private","password_protected":true},
    {"id":"99ee00ff11","account_kind":"max","password_protected":false}])");
  core_.refuse("switch_profile", "bad password");
  start();
  ASSERT_TRUE(on_screen("launcher"));
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=launcher-row]').length === 3"));
  // The rows that need telling apart show a shortened id, while the only identity of its kind goes
  // without. The active one is marked as the last used.
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-role=launcher-row] small')].map((s) => s.textContent);"),
            JsonValue({"#abcdef1 · Основная · защищена паролем · последний вход", "#abcdef2 · Основная · защищена паролем",
                            "Отдельная · только Onion"}));
  // The focus starts on the active identity, so Enter would open the one used last.
  EXPECT_EQ(page("return document.activeElement?.dataset.id ?? null;"), "abcdef1aaa");
  screenshot("launcher");
  // This one has a password, so the click leads to the prompt, and switch_profile is called only
  // with the password typed there.
  click("[data-id=abcdef2bbb]");
  ASSERT_TRUE(on_screen("password-prompt"));
  type("[data-role=password]", "guess");
  click("[data-action=submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=prompt-error]').textContent === 'Неверный пароль'"));
  EXPECT_EQ(last_args("switch_profile"), JsonValue({{"id", "abcdef2bbb"}, {"password", "guess"}}));
  EXPECT_EQ(page("return document.querySelector('[data-role=password]').value;"), "");
  click("[data-action=back]");
  ASSERT_TRUE(on_screen("launcher"));
  // An open profile is opened at once, without a password.
  core_.answer("switch_profile", "null");
  // All three replies must describe the newly opened identity before the click, as the page reads
  // them on its way to the main view.
  core_.answer("app_status", kUnlocked);
  core_.answer("account_kind", R"("max")");
  // The launcher fills its rows after it is shown, also when one comes back to it, so the click
  // has to wait for them.
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=launcher-row]').length === 3"));
  // The quotes matter: an id that starts with a digit is not valid in a selector without them.
  click("[data-id='99ee00ff11']");
  ASSERT_TRUE(on_screen("ready"));
  // No password is passed as null, not as an empty string.
  EXPECT_EQ(last_args("switch_profile"), JsonValue({{"id", "99ee00ff11"}, {"password", nullptr}}));
  // A Vazovo identity has no wallet, calls, channels, TavID or relay.
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost'"));
  click("[data-action=more]");
  // Compares the full list in order, so a section that does not belong here fails as surely as a
  // missing one.
  EXPECT_EQ(page("return [...document.querySelectorAll('.rail [data-section]')].map((b) => b.dataset.section);"),
            JsonValue({"chats", "contacts", "settings", "groups", "path", "devices", "backup", "notifications"}));
  screenshot("ready-vazovo-more");
}

TEST_F(FrameTest, TheIdentitySheetSwitchesAndAsksForAPasswordWhenTheCoreWantsOne) {
  core_.answer("app_status", kUnlocked);
  core_.answer("account_kind", R"("private")");
  core_.answer("list_profiles", R"([
    {"id":"main0001","account_kind":"private","password_protected":true,"active":true,"created_at":1700000000},
    {"id":"ghost001","account_kind":"max","password_protected":false,"created_at":1700000100}])");
  // An unfinished entry makes the frame show a detail line, which the wait below looks for.
  core_.answer("swarm_status", R"({"state":"SyncingRelayList","entry":{"height":50,"target":200}})");
  start();
  ASSERT_TRUE(on_screen("ready"));
  // A missing element is treated as empty text, so the wait covers both its arrival and its
  // filling.
  ASSERT_TRUE(wait("(document.querySelector('[data-role=entry-detail]')?.textContent ?? '') !== ''"));
  EXPECT_EQ(page("return document.querySelector('[data-role=identity-control]').getAttribute('aria-label');"),
            "Активная личность: Tavrin. Выбрать личность");
  click("[data-role=identity-control]");
  ASSERT_TRUE(on_screen("identity-sheet"));
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=identity-row]').length === 2"));
  screenshot("identity-sheet");
  // The Vazovo identity asks to authenticate again: the prompt opens even without a password flag.
  core_.refuse("switch_identity", "ghost-reauth-required");
  // Two different commands: the click tries switch_identity, and only its special refusal opens
  // the prompt, whose password then goes to switch_profile. Refusing both leads first to the
  // prompt and then to its error.
  core_.refuse("switch_profile", "wrong");
  click("[data-id=ghost001]");
  ASSERT_TRUE(on_screen("password-prompt"));
  EXPECT_EQ(text("[data-screen=password-prompt] h1"), "Открыть другую личность");
  type("[data-role=password]", "nope");
  click("[data-action=submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=prompt-error]')?.textContent === 'Неверный пароль'"));
  core_.answer("switch_profile", "null");
  // From here on the core reports the other kind, so the view drawn after the password is that of
  // the new identity.
  core_.answer("account_kind", R"("max")");
  type("[data-role=password]", "yes");
  click("[data-action=submit]");
  // Both halves are needed: the new kind must have arrived and the prompt must be gone before
  // anything else is checked.
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost' && "
                   "!document.querySelector('[data-screen=password-prompt]')"));
  EXPECT_EQ(last_args("switch_profile"), JsonValue({{"id", "ghost001"}, {"password", "yes"}}));
  EXPECT_EQ(page("return document.querySelector('[data-section=wallet]');"), nullptr);
}

TEST_F(FrameTest, ABothRunCreatesTavrinThenVazovoAndEndsWithTavrinOpen) {
  core_.answer("app_status", R"({"profile_exists":false,"unlocked":false,"password_protected":true,"platform":"linux"})");
  core_.answer("generate_mnemonic", js(kPhrase));
  // The second phrase starts with "zoo" and repeats some words, such as "world". This does no
  // harm, because create_one finds its answers by position and not by word.
  core_.answer("ghost_begin", js("zoo zone zero youth young yellow year wrong write wrist world worth "
                                 "worry world wood wolf woman wonder wood word work world wrap wreck"));
  core_.answer("ghost_cancel", "null");
  core_.answer("ghost_confirm", "null");
  core_.answer("kdf_strengthen_tick", "true");
  core_.answer("provision_rooms", "null");
  core_.answer("switch_profile", "null");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
  start();
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("choice"));
  // The option makes onboarding run its creation stages twice, Tavrin first.
  click("[data-option=both-independent]");
  click("[data-action=next]");
  EXPECT_EQ(text("[data-role=step]"), "Шаг 4 / 8 · Tavrin");
  create_one("first password");
  EXPECT_EQ(text("h1"), "Tavrin создана и сохранена. Теперь Vazovo");
  EXPECT_EQ(text("[data-action=next]"), "Создать Vazovo");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("safety"));
  // The counter goes back to step 4 for the second identity; only the name after it tells the two
  // rounds apart.
  EXPECT_EQ(text("[data-role=step]"), "Шаг 4 / 8 · Vazovo");

  // Back from the Vazovo's phrase closes its draft in the core.
  click("[data-role=safety-confirm]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("phrase"));
  auto begun = last_args("ghost_begin")["confirmPositions"];
  ASSERT_EQ(begun.size(), 4u);
  // The core is given positions from 0 to 23, while the page's answer fields count from 1 to 24.
  for (const auto& p : begun.elements()) EXPECT_TRUE(p.number() >= 0 && p.number() <= 23) << begun;
  click("[data-action=back]");
  ASSERT_TRUE(on_stage("safety"));
  // The draft was opened when the phrase was shown, so leaving that stage has to close it, and
  // only once.
  EXPECT_EQ(calls_of("ghost_cancel"), 1u);
  // Going back once more asks whether to skip the Vazovo.
  click("[data-action=back]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=skip-confirm]')"));
  EXPECT_EQ(text("[data-role=skip-confirm] p"), "Tavrin уже сохранена. Пропустить Vazovo и открыть Tavrin?");
  // Unticks the box without a click, because create_one starts by clicking it and would otherwise
  // clear a tick left from before.
  page("document.querySelector('[data-role=safety-confirm]').checked = false; return null;");
  // The question about skipping stays unanswered; going on from the safety stage is enough to
  // create the second identity.
  create_one("second password");

  // The Vazovo was confirmed with the typed words, and the Tavrin identity opened again.
  auto confirm = last_args("ghost_confirm");
  // One word for each of the four positions passed to ghost_begin.
  EXPECT_EQ(confirm["supplied"].size(), 4u);
  EXPECT_EQ(confirm["password"], "second password");
  EXPECT_EQ(confirm["network"], "testnet");
  // Creating the second identity leaves Tavrin to be opened again, so the page must still have its
  // password: the first one, not the one typed last.
  EXPECT_EQ(last_args("switch_profile"), JsonValue({{"id", "default"}, {"password", "first password"}}));
  EXPECT_EQ(text("[data-action=next]"), "Открыть Tavrin");
  core_.answer("app_status", kUnlocked);
  core_.answer("account_kind", R"("private")");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true},
                                    {"id":"ghost01","account_kind":"max","password_protected":true}])");
  click("[data-action=next]");
  ASSERT_TRUE(on_screen("ready"));
  // The sheet lists the Vazovo identity; switching to it is instant while it is unlocked.
  core_.answer("switch_identity", "null");
  core_.answer("account_kind", R"("max")");
  click("[data-role=identity-control]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=identity-row]').length === 2"));
  click("[data-id=ghost01]");
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost'"));
  EXPECT_EQ(last_args("switch_identity"), JsonValue({{"id", "ghost01"}}));
}

TEST_F(FrameTest, ARestoreNeedsTwentyFourWordsAndShowsAPendingRotationRecovery) {
  core_.answer("app_status", R"({"profile_exists":false,"unlocked":false,"password_protected":true,"platform":"linux"})");
  core_.answer("kdf_strengthen_tick", "true");
  core_.answer("provision_rooms", "null");
  // The recovery fails after the identity itself has been restored; the test ends on the notice
  // about it.
  core_.refuse("recover_identity_rotation", "не настроен relay (вкладка Настройки)");
  start();
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  click("[data-option=restore]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("choice"));
  // Two independent identities are offered for creation only, not for a restore.
  EXPECT_EQ(page("return document.querySelector('[data-option=both-independent]');"), nullptr);
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("restore"));
  // Restoring skips stages, so the total is 6 here and 8 for a new identity.
  EXPECT_EQ(text("[data-role=step]"), "Шаг 4 / 6");
  std::string words23, words25;
  std::string phrase(kPhrase);
  // Cut at the last blank, which drops "actual" and leaves 23 words. Adding "zoo" below makes 25,
  // so both sides of the limit are tried.
  words23 = phrase.substr(0, phrase.rfind(' '));
  words25 = phrase + " zoo";
  // This box is what turns recoverRotation on in the arguments checked at the end.
  click("[data-role=supersede]");
  for (const auto& wrong : {words23, words25}) {
    type("[data-role=restore-phrase]", wrong);
    EXPECT_EQ(text("[data-role=phrase-length]"), "Введите ровно 24 слова.");
    EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), true);
  }
  // Extra blanks between the words do not matter.
  std::string spaced;
  // Each single blank becomes two blanks, a line break and another blank, as a phrase pasted from
  // several lines might look. The core must still get it with single blanks, which the comparison
  // with kPhrase proves.
  for (char c : phrase) spaced += c == ' ' ? std::string("  \n ") : std::string(1, c);
  type("[data-role=restore-phrase]", spaced);
  EXPECT_EQ(text("[data-role=phrase-length]"), "");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("vault"));
  // Chooses the device's key in place of a password, so provision_rooms gets null for it.
  click("[data-role=device-key]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("complete"));
  page("document.querySelector('[data-role=hold]').dispatchEvent(new PointerEvent('pointerdown')); return null;");
  // The limit has to cover the hold and the failed recovery after it.
  ASSERT_TRUE(driver_->wait_until("document.querySelector('[data-role=rotation-pending]')", 8s));
  EXPECT_EQ(last_args("provision_rooms"), JsonValue({{"mnemonic", kPhrase},
                                                     {"password", nullptr},
                                                     {"network", "testnet"},
                                                     {"mode", "all"},
                                                     {"kinds", {"private"}},
                                                     {"recoverRotation", true},
                                                     {"passwordForgotten", false}}));
  screenshot("onboarding-restored");
}

// Linking this computer to another's identity: the offer is shown, a refused answer keeps the
// stage, a new offer forgets the pasted answer, and the profile is made only after the person
// confirmed that both screens show the same six digits.
TEST_F(FrameTest, ALinkComparesTheSixDigitsBeforeAnythingIsCreated) {
  core_.answer("app_status", R"({"profile_exists":false,"unlocked":false,"password_protected":true,"platform":"linux"})");
  core_.answer("pairing_begin", js("aa11.offer-one"));
  core_.refuse("pairing_finish", "некорректный ответ или SAS не совпал");
  core_.answer("kdf_strengthen_tick", "true");
  core_.answer("pairing_complete", "null");
  core_.answer("account_kind", R"("private")");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":false,"active":true}])");
  core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
  start();
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  EXPECT_EQ(text("[data-option=link] strong"), "У меня уже есть Tavrin на другом компьютере");
  click("[data-option=link]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("link"));
  EXPECT_EQ(text("[data-role=step]"), "Шаг 3 / 6");
  ASSERT_TRUE(wait("document.querySelector('[data-role=link-offer]')?.value === 'aa11.offer-one'"));
  // There is no going on before an answer has been entered.
  EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), true);
  type("[data-role=link-answer]", "  not an answer\n");
  click("[data-action=next]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=flow-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=flow-error]"), "некорректный ответ или SAS не совпал");
  // The blanks in front and the line break at the end, usual in pasted text, are removed before
  // the core sees the answer.
  EXPECT_EQ(last_args("pairing_finish"), JsonValue({{"response", "not an answer"}}));
  // The refusal leaves the person on the same stage, with the offer still open for another answer.
  ASSERT_TRUE(on_stage("link"));
  screenshot("onboarding-link");
  // A new offer: the core forgets the old one, the page the answer pasted for it.
  core_.answer("pairing_begin", js("bb22.offer-two"));
  click("[data-action=link-restart]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=link-offer]')?.value === 'bb22.offer-two'"));
  EXPECT_EQ(calls_of("pairing_begin"), 2u);
  // The old answer belonged to the old offer and could not fit the new one.
  EXPECT_EQ(page("return document.querySelector('[data-role=link-answer]').value;"), "");
  // The digits travel as a string: as a number, 042117 would lose its leading zero and no longer
  // match the other screen.
  core_.answer("pairing_finish", js("042117"));
  type("[data-role=link-answer]", "cc33:sealed");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("compare"));
  EXPECT_EQ(text("[data-role=link-sas]"), "042117");
  // The digits alone do not open the way; the person must first tick that both screens agree.
  EXPECT_EQ(page("return document.querySelector('[data-action=next]').disabled;"), true);
  click("[data-role=sas-same]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("vault"));
  click("[data-role=device-key]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("complete"));
  // Checked right before the hold: comparing digits and choosing protection have made nothing yet.
  EXPECT_EQ(calls_of("pairing_complete"), 0u);
  page("document.querySelector('[data-role=hold]').dispatchEvent(new PointerEvent('pointerdown')); return null;");
  ASSERT_TRUE(driver_->wait_until("document.querySelector('[data-role=hold]') === null", wait_limit_ + 8s))
      << text("[data-role=flow-error]");
  // No password is an empty string in this command, while provision_rooms gets null for the same
  // choice.
  EXPECT_EQ(last_args("pairing_complete"), JsonValue({{"password", ""}, {"network", "testnet"}}));
  core_.answer("app_status", kUnlocked);
  click("[data-action=next]");
  ASSERT_TRUE(on_screen("ready"));
}

// On the program's own core the offer is a real one, an answer that is none is refused with the
// core's text, and nothing is made on disk.
TEST_F(FrameTest, ALinkOnTheRealCoreRefusesAnAnswerThatIsNoneAndMakesNothing) {
  // The real core does real work where the scripted one replies at once, so each wait may take up
  // to a minute; it still ends as soon as its condition holds.
  wait_limit_ = 60s;
  start_real();
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  click("[data-option=link]");
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("link"));
  // 64 hex digits, a dot, then Base64 with optional padding. The backslashes are doubled for the
  // C++ string.
  ASSERT_TRUE(wait("/^[0-9a-f]{64}\\.[A-Za-z0-9+/]+=*$/.test(document.querySelector('[data-role=link-offer]')?.value ?? '')"))
      << text("[data-role=link-offer]");
  // The core draws the offer's QR code beside it.
  ASSERT_TRUE(wait("document.querySelector('[data-role=link-offer-qr] svg')"));
  // Has the shape of two parts with a colon between them but is far too short to be an answer, so
  // it is the core that refuses it.
  type("[data-role=link-answer]", "ab:cd");
  click("[data-action=next]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=flow-error]')?.textContent !== ''"));
  EXPECT_EQ(text("[data-role=flow-error]"), "некорректный ответ или SAS не совпал");
  ASSERT_TRUE(on_stage("link"));
  // Looked at after the refusal: neither beginning a link nor failing it may leave a database or a
  // registry behind.
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "messenger.db"));
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "profiles.json"));
}

TEST_F(FrameTest, AFailedStartCheckOffersARetryAndAFailedListStillOffersCreation) {
  core_.refuse("app_status", "the disk is gone");
  start();
  ASSERT_TRUE(on_screen("error"));
  EXPECT_EQ(text("[data-screen=error] .lead"), "Не удалось выполнить проверку запуска.");
  core_.answer("app_status", kLocked);
  // Two entries, so that the retry ends at the launcher; a single one would lead to the password
  // prompt.
  core_.answer("list_profiles", R"([{"id":"a"},{"id":"b"}])");
  click("[data-action=retry]");
  ASSERT_TRUE(on_screen("launcher"));
  core_.refuse("list_profiles", "registry unreadable");
  // The timer lets this call return its result first; the reload then happens on its own and does
  // not cut the call off.
  page("setTimeout(() => location.reload(), 0); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-screen=password-prompt]')"));
  // One profile, or a list that cannot be read: the unlock screen; back leads to the launcher,
  // which says why it has no rows and still offers to create one.
  click("[data-action=back]");
  ASSERT_TRUE(on_screen("launcher"));
  // The wait accepts any text, as the launcher reads the list after it appears; the exact wording
  // is checked next.
  ASSERT_TRUE(wait("(document.querySelector('[data-role=launcher-error]')?.textContent ?? '') !== ''"));
  EXPECT_EQ(text("[data-role=launcher-error]"), "Реестр недоступен: registry unreadable");
  click("[data-action=create]");
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  click("[data-action=back]");
  // Leaving onboarding runs the start check again, and with the list still unreadable it ends at
  // the password prompt, not at the launcher.
  ASSERT_TRUE(wait("document.querySelector('[data-screen=password-prompt]')"));
}

TEST_F(FrameTest, AddingAnIdentityLocksForOnboardingAndItsBackRunsTheStartCheck) {
  core_.answer("app_status", kUnlocked);
  core_.answer("account_kind", R"("private")");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
  // The first attempt is refused, which must leave the main view open with the core's text.
  core_.refuse("lock_for_onboarding", "не удалось заблокировать");
  start();
  ASSERT_TRUE(on_screen("ready"));
  click("[data-role=identity-control]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=add-identity]')"));
  click("[data-action=add-identity]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=frame-error]')?.textContent === 'не удалось заблокировать'"));
  core_.answer("lock_for_onboarding", "null");
  // The sheet is opened afresh for the second attempt, which is now accepted.
  click("[data-role=identity-control]");
  ASSERT_TRUE(wait("document.querySelector('[data-action=add-identity]')"));
  click("[data-action=add-identity]");
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  // Back from the entry leaves the flow; the start check then finds the profile locked.
  core_.answer("app_status", kLocked);
  click("[data-action=back]");
  ASSERT_TRUE(on_screen("password-prompt"));
}

TEST_F(FrameTest, LocalMeasurementsShowWhileSwitchedOn) {
  core_.answer("app_status", kLocked);
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
  core_.answer("unlock", "null");
  start();
  ASSERT_TRUE(on_screen("password-prompt"));
  // Hidden by default: the line appears only with the setting made below.
  EXPECT_EQ(page("return document.querySelector('[data-role=local-performance]').hidden;"), true);
  // The setting lives in page storage, so it outlasts the reload, and the reload gives the page a
  // start that it can measure.
  page("localStorage.setItem('tavrin-local-performance', '1'); location.reload(); return null;");
  ASSERT_TRUE(wait("document.querySelector('[data-role=local-performance] [data-label=startup]')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=local-performance]').hidden;"), false);
  // Switched only after the reload, whose start check still had to find the profile locked so that
  // there is an unlock to measure.
  core_.answer("app_status", kUnlocked);
  type("[data-role=password]", "pass");
  click("[data-action=submit]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=local-performance] [data-label=unlock]')"));
  auto line = text("[data-role=local-performance] [data-label=unlock]");
  // Only the label and the wording are checked, since the measured time differs from run to run.
  EXPECT_EQ(line.rfind("unlock: ", 0), 0u) << line;
  EXPECT_NE(line.find("Разблокировка"), std::string::npos) << line;
}

// A newcomer on the program's own core: the profile and the sealed registry are written, and
// after a lock the unlock screen refuses a wrong password and opens with the right one.
TEST_F(FrameTest, ANewcomerOnTheRealCoreCreatesLocksAndUnlocks) {
  wait_limit_ = 60s;
  start_real();
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("choice"));
  click("[data-action=next]");
  // create_one reads the words from the page, so it copes with a phrase that the test cannot know
  // beforehand.
  create_one("a real password");
  EXPECT_EQ(text("[data-role=flow-error]"), "");
  // An ASSERT, because the steps below make no sense without a created identity.
  ASSERT_EQ(text("[data-action=next]"), "Открыть Tavrin");
  // The scripted core writes nothing, so only a run like this one can show that the profile and
  // its registry reach the disk.
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "messenger.db"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "profiles.json"));
  click("[data-action=next]");
  ASSERT_TRUE(on_screen("ready"));
  ASSERT_TRUE(wait("document.querySelector('[data-action=lock]')"));
  click("[data-action=lock]");
  ASSERT_TRUE(on_screen("password-prompt"));
  type("[data-role=password]", "not the password");
  click("[data-action=submit]");
  ASSERT_TRUE(wait("(document.querySelector('[data-role=prompt-error]')?.textContent ?? '') !== ''"));
  EXPECT_EQ(text("[data-role=prompt-error]"), "Не удалось разблокировать. Проверьте пароль и попробуйте ещё раз.");
  // With the field empty again, the right password typed next stands alone.
  EXPECT_EQ(page("return document.querySelector('[data-role=password]').value;"), "");
  type("[data-role=password]", "a real password");
  click("[data-action=submit]");
  ASSERT_TRUE(on_screen("ready"));
  screenshot("real-ready");
}

// A "both" run on the program's own core ends with the Tavrin identity open and the Vazovo
// identity listed; the sheet switches to it and back.
TEST_F(FrameTest, ABothRunOnTheRealCoreEndsWithTavrinOpenAndSwitchesBothWays) {
  wait_limit_ = 60s;
  start_real();
  ASSERT_TRUE(on_stage("locale"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("entry"));
  click("[data-action=next]");
  ASSERT_TRUE(on_stage("choice"));
  click("[data-option=both-independent]");
  click("[data-action=next]");
  create_one("tavrin password");
  // The button's label tells that the first half succeeded; if not, the page's error text is
  // printed with the failure.
  ASSERT_EQ(text("[data-action=next]"), "Создать Vazovo") << text("[data-role=flow-error]");
  click("[data-action=next]");
  create_one("vazovo password");
  ASSERT_EQ(text("[data-action=next]"), "Открыть Tavrin") << text("[data-role=flow-error]");
  click("[data-action=next]");
  ASSERT_TRUE(on_screen("ready"));
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'main'"));
  click("[data-role=identity-control]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=identity-row]').length === 2"));
  screenshot("real-identity-sheet");
  // The core makes up the ids, so the row is found by the name it shows, and its id is read from
  // there.
  auto vazovo = page("return [...document.querySelectorAll('[data-role=identity-row]')]"
                     ".find((r) => r.textContent.includes('Vazovo'))?.dataset.id ?? null;");
  // The lookup gives null when no row matches; stopping here keeps the next line from building a
  // selector out of it.
  ASSERT_TRUE(vazovo.is_string());
  click("[data-id='" + vazovo.text() + "']");
  // A protected Vazovo that is not open yet asks for its password.
  ASSERT_TRUE(wait("document.querySelector('[data-screen=password-prompt]') || "
                   "document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost'"));
  // The wait above has settled which of the two came, the prompt or the opened identity. Both are
  // valid, so the password is typed only if asked for.
  if (page("return !!document.querySelector('[data-screen=password-prompt]');") == true) {
    type("[data-role=password]", "vazovo password");
    click("[data-action=submit]");
  }
  // Holds only when the new identity is drawn and no prompt remains, whichever way was taken
  // above.
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'ghost' && "
                   "!document.querySelector('[data-screen=password-prompt]')"))
      << text("[data-role=frame-error]") << text("[data-role=prompt-error]");
  EXPECT_EQ(page("return document.querySelector('[data-section=wallet]');"), nullptr);
  click("[data-role=identity-control]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=identity-row]').length === 2"));
  auto tavrin = page("return [...document.querySelectorAll('[data-role=identity-row]')]"
                     ".find((r) => r.textContent.includes('Tavrin'))?.dataset.id ?? null;");
  ASSERT_TRUE(tavrin.is_string());
  // The way back follows the same pattern, with the first identity's password in case it is asked
  // for.
  click("[data-id='" + tavrin.text() + "']");
  ASSERT_TRUE(wait("document.querySelector('[data-screen=password-prompt]') || "
                   "document.querySelector('[data-screen=ready]')?.dataset.kind === 'main'"));
  if (page("return !!document.querySelector('[data-screen=password-prompt]');") == true) {
    type("[data-role=password]", "tavrin password");
    click("[data-action=submit]");
  }
  ASSERT_TRUE(wait("document.querySelector('[data-screen=ready]')?.dataset.kind === 'main' && "
                   "!document.querySelector('[data-screen=password-prompt]')"))
      << text("[data-role=frame-error]") << text("[data-role=prompt-error]");
}

// The program's own commands over a fresh state root with the keyring switched off: a profile
// made with a phrase of the core's and a password is unlocked from the page, a wrong password
// first, and locked again from the rail.
TEST(FrameRealCore, AProtectedProfileIsUnlockedAndLockedFromThePage) {
  // Set before the driver is made, so the core is started with it already in the environment.
  setenv("TAVRIN_DISABLE_KEYRING", "1", 1);
  TempDir root;
  // The driver is declared after the directory and so destroyed before it: the files outlive the
  // program that uses them.
  ShellDriver driver(DriverOptions{root.path() / "state", {}});
  ASSERT_TRUE(driver.started()) << driver.start_error();
  // A script that fails is recorded and yields an empty value, so the caller's comparison fails
  // too and nothing is read from a missing result. EXPECT is used since ASSERT cannot return from
  // a function with a value.
  auto page = [&](std::string_view body) {
    auto value = driver.eval(body, 60s);
    EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
    return value ? JsonValue::parse(*value) : JsonValue();
  };
  // Key derivations are slow on a loaded machine; the waits end as soon as the page is there.
  auto screen = [&] {
    // Used only in failure messages; gtest evaluates what follows << only when the check has
    // failed.
    auto value = driver.eval("return document.querySelector('[data-screen]')?.dataset.screen ?? null;");
    return "on screen: " + (value ? *value : value.error());
  };
  ASSERT_TRUE(driver.wait_until("document.querySelector('[data-screen=onboarding]')", 60s)) << screen();
  // Goes to the core directly and past the onboarding screens. A refusal is caught and returned as
  // text, so the comparison below prints the reason and not just that it failed.
  auto made = page(R"(
    const phrase = await window.__TAVRIN__.invoke('generate_mnemonic', {});
    try {
      await window.__TAVRIN__.invoke('create_profile',
          {mnemonic: phrase, password: 'tavrin test pass', network: 'testnet', mode: null});
      await window.__TAVRIN__.invoke('lock', {});
      return 'made';
    } catch (e) { return String(e); })");
  ASSERT_EQ(made, "made");
  EXPECT_TRUE(std::filesystem::exists(root.path() / "state" / "messenger.db"));
  // The page knows nothing of the profile made behind its back; a fresh start makes it check again
  // and find the profile locked.
  page("setTimeout(() => location.reload(), 0); return null;");
  ASSERT_TRUE(driver.wait_until("document.querySelector('[data-screen=password-prompt]')", 60s)) << screen();
  // Setting the value from a script fires no event, so input is sent by hand before the button is
  // clicked. dump() quotes the password for use inside the script.
  auto submit = [&](const char* password) {
    page(std::string("const f = document.querySelector('[data-role=password]'); f.value = ") +
         JsonValue(password).dump() +
         "; f.dispatchEvent(new Event('input')); document.querySelector('[data-action=submit]').click(); return null;");
  };
  submit("wrong pass");
  ASSERT_TRUE(driver.wait_until("(document.querySelector('[data-role=prompt-error]')?.textContent ?? '') !== ''", 60s)) << screen();
  EXPECT_EQ(page("return document.querySelector('[data-role=prompt-error]').textContent;"),
            "Не удалось разблокировать. Проверьте пароль и попробуйте ещё раз.");
  EXPECT_EQ(page("return document.querySelector('[data-role=password]').value;"), "");
  submit("tavrin test pass");
  ASSERT_TRUE(driver.wait_until("document.querySelector('[data-screen=ready]')", 60s)) << screen();
  // The lock button may come later than the screen itself, so it gets its own wait before the
  // click.
  ASSERT_TRUE(driver.wait_until("document.querySelector('[data-action=lock]')", 60s)) << screen();
  page("document.querySelector('[data-action=lock]').click(); return null;");
  ASSERT_TRUE(driver.wait_until("document.querySelector('[data-screen=password-prompt]')", 60s)) << screen();
  // Asks the core itself, so a prompt drawn over a profile that is still open would not pass.
  EXPECT_EQ(page("return (await window.__TAVRIN__.invoke('app_status', {})).unlocked;"), false);
  // The variable belongs to the whole process, so it is removed for the tests that run after this
  // one.
  unsetenv("TAVRIN_DISABLE_KEYRING");
}

}  // namespace
}  // namespace app_lib::testing
