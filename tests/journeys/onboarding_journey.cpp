// Journey 1: a new person's onboarding, from the language choice to the main screen, in Russian
// and in English.
#include "journey.h"

namespace journeys {
namespace {

class Onboarding : public Journey {};

TEST_F(Onboarding, ANewPersonReachesTheMainScreenInRussianAndInEnglish) {
  struct Case {
    const PageWords* words;
    const char* name;
    std::vector<std::string> sections;  // the main screen's navigation
  };
  const Case cases[] = {
      {&kRussian, "ru", {"Чаты", "Контакты", "Кошелёк", "Настройки"}},
      {&kEnglish, "en", {"Chats", "Contacts", "Wallet", "Settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Person& someone = person(c.name);
    ASSERT_NO_FATAL_FAILURE(someone.onboard(*c.words));
    for (const auto& section : c.sections) EXPECT_TRUE(someone.page().can_click(section)) << section;
  }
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
