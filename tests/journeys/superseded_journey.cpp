// Journey: Anna restores her identity from its phrase on a second computer while her first one
// stays open; Boris takes the new key when she writes to him from there. Back at the first
// computer she writes to Boris again. He hears only the new computer now, so her first window
// must not show that text as on its way: it says it may not arrive, and the frame says, over
// every section, that the identity now lives on the other computer and what that means for
// what she writes here; her card says it leads there.
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

class Superseded : public Journey {};

TEST_F(Superseded, TheFirstComputerSaysTheIdentityLivesElsewhereAndItsTextMayNotArrive) {
  // A restored identity takes its key's term from the chain: the developer network has one.
  auto [devnet, anna, boris] = anna_and_boris_met_on_devnet("Привет");
  ASSERT_FALSE(HasFailure());
  const std::string with_anna = boris.confirmed_conversation_name();
  const std::string with_boris = anna.confirmed_conversation_name();
  const std::string boris_card = boris.my_card();

  // The second computer, the first one left open.
  Person& again = restored_elsewhere(anna, "anna-again", boris_card, "Я на новом компьютере");
  ASSERT_FALSE(HasFailure());

  // Boris takes the new key, and his answer reaches the new computer.
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(with_anna));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Я на новом компьютере"));
  ASSERT_NO_FATAL_FAILURE(boris.send("Вижу тебя"));
  auto& b = boris.page();
  ASSERT_TRUE(b.wait_for_text("Ключ контакта изменился")) << b.visible_text("main");
  ASSERT_TRUE(b.click("Повторить сейчас"));
  ASSERT_NO_FATAL_FAILURE(boris.sees_state("Вижу тебя", "Доставлено", 60s));
  ASSERT_NO_FATAL_FAILURE(again.sees("Вижу тебя"));

  // At the first computer Anna writes to Boris again.
  auto& a = anna.page();
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(with_boris));
  const std::string here = "Я ещё здесь";
  ASSERT_NO_FATAL_FAILURE(anna.send(here));
  // A written text makes the program ask the relays about this computer's keys within half a
  // minute; what they answer is shown where she is.
  ASSERT_NO_FATAL_FAILURE(
      anna.sees_state(here, "Может не дойти: личность на другом компьютере", 90s));
  const std::string notice = "[data-role=publish-notice]";
  ASSERT_TRUE(a.wait_for_text("Эта личность теперь на другом компьютере", notice))
      << a.visible_text();
  EXPECT_TRUE(a.shows("Уже идущие беседы остаются здесь", notice)) << a.visible_text(notice);
  EXPECT_TRUE(a.shows("кто принял новый ключ этой личности, отсюда ничего не получит", notice))
      << a.visible_text(notice);
  EXPECT_FALSE(a.shows("Отправлено, без резерва", "[data-role=conversation]"))
      << a.visible_text("[data-role=conversation]");

  // The notice stands over the other sections too, and her card, which leads to the other
  // computer now, says so in place of the name her old key gave her.
  ASSERT_TRUE(a.click("Контакты", "nav"));
  ASSERT_TRUE(a.click("Моя карточка"));
  ASSERT_TRUE(a.wait_for_text("кто добавит вас по этой карточке, будет писать туда",
                              "[data-role=own-card]"));
  EXPECT_FALSE(a.shows("видят вас как", "[data-role=own-card]"))
      << a.visible_text("[data-role=own-card]");
  EXPECT_TRUE(a.shows("Эта личность теперь на другом компьютере", notice)) << a.visible_text();
}

}  // namespace
}  // namespace journeys
