// Journey (f): Boris moves to another relay in the middle of a conversation with Anna. Before he
// saves, the network page warns that some contacts will not learn the new address by themselves
// (Vera, whose request he has not answered); afterwards texts arrive both ways within a minute:
// what Anna writes before she hears of the move is read at the relay he left, and his card tells
// her where he is now.
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

class RelayChange : public Journey {
 protected:
  static void sees_soon(Person& person, const std::string& text) {
    ASSERT_TRUE(person.page().wait_for_text(text, 60s, "[aria-label='Сообщения']"))
        << person.name() << " did not get \"" << text << "\" within a minute; the page shows:\n"
        << person.page().visible_text("main");
  }
};

TEST_F(RelayChange, TextsArriveBothWaysAndTheUntoldAreWarnedOfBeforeSaving) {
  const std::string first_relay = start_relay();
  const std::string second_relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  Person& vera = person("vera");
  set_up({&anna, &boris, &vera}, first_relay);
  ASSERT_FALSE(HasFailure());

  const std::string chat = meet(anna, boris, "Привет, Борис");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(boris.send("Привет, Анна"));
  ASSERT_NO_FATAL_FAILURE(anna.sees("Привет, Анна"));
  ASSERT_NO_FATAL_FAILURE(vera.add_contact(boris.my_card()));
  ASSERT_NO_FATAL_FAILURE(vera.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(vera.send("Это Вера"));

  auto& page = boris.page();
  ASSERT_TRUE(page.click("Чаты", "nav"));
  ASSERT_TRUE(page.wait("document.querySelector('[data-role=request-count]')?.innerText === '1'"));
  ASSERT_TRUE(page.click("Настройки", "nav"));
  ASSERT_TRUE(page.click("Сеть"));
  ASSERT_TRUE(page.type("Адрес реле", second_relay));
  ASSERT_TRUE(page.wait_for_text("Новый адрес узнают не все"));
  ASSERT_TRUE(page.wait_for_text("передайте новую карточку"));
  ASSERT_TRUE(page.click("Сохранить"));
  ASSERT_TRUE(page.wait_for_text("Реле сохранено", 120s));

  ASSERT_NO_FATAL_FAILURE(boris.open_chat(chat));
  ASSERT_NO_FATAL_FAILURE(anna.send("Ты переехал?"));
  ASSERT_NO_FATAL_FAILURE(sees_soon(boris, "Ты переехал?"));
  ASSERT_NO_FATAL_FAILURE(boris.send("Да, я на новом реле"));
  ASSERT_NO_FATAL_FAILURE(sees_soon(anna, "Да, я на новом реле"));
  ASSERT_NO_FATAL_FAILURE(anna.send("Теперь пишу туда"));
  ASSERT_NO_FATAL_FAILURE(sees_soon(boris, "Теперь пишу туда"));
  ASSERT_NO_FATAL_FAILURE(anna.sees_state("Теперь пишу туда", "Доставлено"));
  ASSERT_NO_FATAL_FAILURE(boris.sees_state("Да, я на новом реле", "Доставлено"));
}

}  // namespace
}  // namespace journeys
