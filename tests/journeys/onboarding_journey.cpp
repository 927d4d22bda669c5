// Journey 1: a new person's onboarding, from the language choice to the main screen, in Russian
// and in English.
#include "journey.h"

namespace journeys {
namespace {

class Onboarding : public Journey {};

TEST_F(Onboarding, ANewPersonReachesTheMainScreenInRussianAndInEnglish) {
  struct Case {
    const OnboardingWords* words;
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

}  // namespace
}  // namespace journeys
