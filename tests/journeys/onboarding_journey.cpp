// Journey 1: a new person's onboarding, from the language choice to the main screen, in Russian
// and in English (there after going Back from the phrase once).
#include "journey.h"

namespace journeys {
namespace {

class Onboarding : public Journey {};

TEST_F(Onboarding, ANewPersonReachesTheMainScreenInRussianAndInEnglish) {
  struct Case {
    const PageWords* words;
    const char* name;
    std::vector<std::string> sections;  // the main screen's navigation
    const char* updates;                // the settings page of the running version
    // Back from the phrase to the step before it and on again: the phrase is made anew, the
    // page says the first is void, and the words asked back are those shown last.
    bool back_from_phrase;
  };
  const Case cases[] = {
      {&kRussian, "ru", {"Чаты", "Контакты", "Кошелёк", "Настройки"}, "Обновления", false},
      {&kEnglish, "en", {"Chats", "Contacts", "Wallet", "Settings"}, "Updates", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Person& someone = person(c.name);
    ASSERT_NO_FATAL_FAILURE(someone.onboard(*c.words, c.back_from_phrase));
    for (const auto& section : c.sections) EXPECT_TRUE(someone.page().can_click(section)) << section;
    // The updates page names the version running and its build.
    auto& p = someone.page();
    ASSERT_TRUE(p.click(c.sections.back(), "nav"));
    ASSERT_TRUE(p.click(c.updates));
    EXPECT_TRUE(p.wait("/^\\d+\\.\\d+\\.\\d+ · [0-9a-f]{12}$/.test(document.querySelector('[data-role=version]')?.innerText ?? '')"))
        << p.visible_text("main");
  }
}

// From the main screen to the launcher's list of identities, as one who locked the program and
// went Back from the password prompt does.
void to_launcher(Person& someone) {
  auto& p = someone.page();
  ASSERT_NO_FATAL_FAILURE(someone.lock());
  ASSERT_TRUE(p.click("Назад"));  // the password prompt, back to the list of identities
  ASSERT_TRUE(p.wait("document.querySelectorAll('[data-role=launcher-row]').length > 0"));
}

// Locked from the main screen while this computer holds `identities` of them: the program asks
// at once which to open.
void lock_into_launcher(Person& someone, size_t identities) {
  auto& p = someone.page();
  ASSERT_TRUE(p.click("Заблокировать", "nav"));
  ASSERT_TRUE(p.wait("document.querySelectorAll('[data-role=launcher-row]').length === " +
                     std::to_string(identities)))
      << p.visible_text();
}

// From the launcher, the identity restored from its own 24 words with a new password, up to the
// page's answer.
void restore_here_again(Person& someone) {
  ASSERT_NO_FATAL_FAILURE(to_launcher(someone));
  ASSERT_TRUE(someone.page().click("Создать или восстановить"));
  ASSERT_NO_FATAL_FAILURE(someone.hold_to_restore(someone.phrase(), "a new password"));
}

// Anna's identity is on this computer, locked behind its password; from the launcher she
// restores it from its own 24 words, as one who thinks it lost, choosing a new password. No
// second "Tavrin" is made beside it: the page says the identity is already here and leads to it,
// her own password opens it, it is the same identity (her address), and the launcher lists it
// alone.
TEST_F(Onboarding, RestoringThePhraseOfTheIdentityHereLeadsToItInsteadOfMakingASecond) {
  Person& anna = person("anna");
  ASSERT_NO_FATAL_FAILURE(anna.onboard());
  const std::string address = anna.my_card();
  auto& p = anna.page();
  ASSERT_NO_FATAL_FAILURE(restore_here_again(anna));
  ASSERT_TRUE(p.wait_for_text("Эта личность уже есть на этом компьютере")) << p.visible_text();
  EXPECT_TRUE(p.shows("Вторая копия не создана")) << p.visible_text();
  EXPECT_FALSE(p.shows("Личность восстановлена"));

  ASSERT_TRUE(p.click("Открыть Tavrin"));
  ASSERT_TRUE(p.wait_for_text("С возвращением")) << p.visible_text();
  ASSERT_NO_FATAL_FAILURE(anna.unlock());
  ASSERT_TRUE(p.wait_for_text("Чаты", "nav")) << p.visible_text();
  EXPECT_EQ(anna.my_card(), address);
  ASSERT_NO_FATAL_FAILURE(to_launcher(anna));
  EXPECT_EQ(p.texts("[data-role=launcher-row]").size(), 1u) << p.visible_text();
}

// Anna keeps two identities on this computer and opened the second one last. From the launcher
// she restores the first from its own 24 words: the page says that identity is here and leads to
// it, and what the launcher then marks as last used and opens with her password is the identity
// of those words (her first address), not the one open before.
TEST_F(Onboarding, TheWordsOfOneOfTwoIdentitiesHereLeadToThatOne) {
  Person& anna = person("anna");
  ASSERT_NO_FATAL_FAILURE(anna.onboard());
  const std::string first = anna.my_card();
  const std::vector<std::string> first_words = anna.phrase();
  auto& p = anna.page();
  ASSERT_NO_FATAL_FAILURE(to_launcher(anna));
  ASSERT_TRUE(p.click("Создать или восстановить"));
  ASSERT_NO_FATAL_FAILURE(anna.onboard());
  const std::string second = anna.my_card();
  ASSERT_NE(second, first);

  ASSERT_NO_FATAL_FAILURE(lock_into_launcher(anna, 2));
  ASSERT_TRUE(p.click("Создать или восстановить"));
  ASSERT_NO_FATAL_FAILURE(anna.hold_to_restore(first_words, "a new password"));
  ASSERT_TRUE(p.wait_for_text("Эта личность уже есть на этом компьютере")) << p.visible_text();
  ASSERT_TRUE(p.click("Открыть Tavrin"));
  ASSERT_TRUE(p.wait("document.querySelectorAll('[data-role=launcher-row]').length === 2"))
      << p.visible_text();
  ASSERT_TRUE(p.click_at("[data-role=launcher-row].current"));
  ASSERT_TRUE(p.wait_for_text("С возвращением")) << p.visible_text();
  ASSERT_NO_FATAL_FAILURE(anna.unlock());
  ASSERT_TRUE(p.wait_for_text("Чаты", "nav")) << p.visible_text();
  EXPECT_EQ(anna.my_card(), first);
}

// Anna forgot the password of her identity here: the page that says it is here offers what the
// vault's warning promised, the words making it anew. She says so; the identity is restored and
// opens under her new password, and the locked copy stays beside it in the launcher.
TEST_F(Onboarding, WhoForgotThePasswordRestoresTheIdentityHereByItsWords) {
  Person& anna = person("anna");
  ASSERT_NO_FATAL_FAILURE(anna.onboard());
  auto& p = anna.page();
  ASSERT_NO_FATAL_FAILURE(restore_here_again(anna));
  ASSERT_TRUE(p.wait_for_text("Эта личность уже есть на этом компьютере")) << p.visible_text();
  ASSERT_TRUE(p.click("Пароль забыт — восстановить заново"));
  ASSERT_TRUE(p.wait_for_text("Личность восстановлена")) << p.visible_text();
  ASSERT_TRUE(p.click("Открыть Tavrin"));
  ASSERT_TRUE(p.wait_for_text("Чаты", "nav")) << p.visible_text();
  // Locked, the program asks which of the two to open; the one restored last opens with the
  // new password.
  ASSERT_NO_FATAL_FAILURE(lock_into_launcher(anna, 2));
  ASSERT_TRUE(p.click_at("[data-role=launcher-row].current"));
  ASSERT_TRUE(p.wait_for_text("С возвращением")) << p.visible_text();
  ASSERT_NO_FATAL_FAILURE(anna.unlock("a new password"));
  ASSERT_TRUE(p.wait_for_text("Чаты", "nav")) << p.visible_text();
}

// The person picks English on the first screen and closes the window at once: the next start
// speaks English from its first screen.
TEST_F(Onboarding, ALanguagePickedRightBeforeTheWindowClosesIsKept) {
  Person& someone = person("en");
  ASSERT_TRUE(someone.page().click(kEnglish.language));
  ASSERT_TRUE(someone.window().close());
  ASSERT_TRUE(someone.window().open());
  EXPECT_TRUE(someone.page().wait_for_text(kEnglish.next));
  EXPECT_FALSE(someone.page().can_click(kRussian.next));
}

}  // namespace
}  // namespace journeys
