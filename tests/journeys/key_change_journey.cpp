// Journey: Anna's identity restored on another computer from its phrase alone writes to Boris;
// his answer meets the key-changed card. He leaves the chat to look at her contact and comes
// back before he decides, as a person does; the refused row names the changed key as the card
// does. Then the card's Retry takes the new key and sends the answer it held back, which
// reaches the restored computer once and reads "Delivered".
#include "journey.h"

namespace journeys {
namespace {

using namespace std::chrono_literals;

class KeyChange : public Journey {};

TEST_F(KeyChange, TheCardsRetryAfterTheChatWasLeftTakesTheNewKeyAndSendsTheAnswer) {
  // A restored identity takes its key's term from the chain: the developer network has one.
  auto [devnet, anna, boris] = anna_and_boris_met_on_devnet("Привет");
  ASSERT_FALSE(HasFailure());
  // Boris has her key before she moves: his chat names her by it.
  const std::string with_anna = boris.confirmed_conversation_name();
  const std::string boris_card = boris.my_card();
  // The first computer is put away.
  ASSERT_TRUE(anna.window().close());

  Person& again = restored_elsewhere(anna, "anna-again", boris_card, "Я на новом компьютере");
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(boris.open_chat(with_anna));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Я на новом компьютере"));
  const std::string answer = "Вижу тебя";
  ASSERT_NO_FATAL_FAILURE(boris.send(answer));
  auto& b = boris.page();
  ASSERT_TRUE(b.wait_for_text("Ключ контакта изменился")) << b.visible_text("main");
  // The refused row names the same reason as the card, not a block he never made.
  EXPECT_TRUE(
      b.wait("[...document.querySelectorAll('[data-role=failure-reason]')].pop()?.innerText"
             " === 'Ключ контакта изменился'"))
      << b.visible_text("[data-role=conversation]");

  // He looks at her contact first and comes back to the chat: the card is still there.
  ASSERT_TRUE(b.click("Контакты", "nav"));
  ASSERT_TRUE(b.wait_for_text("Моя карточка"));
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(with_anna));
  ASSERT_TRUE(b.wait_for_text("Ключ контакта изменился")) << b.visible_text("main");
  ASSERT_TRUE(b.click("Повторить сейчас"));

  ASSERT_NO_FATAL_FAILURE(boris.sees_state(answer, "Доставлено", 60s));
  EXPECT_FALSE(b.shows("Не отправлено", "[data-role=conversation]"))
      << b.visible_text("[data-role=conversation]");
  ASSERT_NO_FATAL_FAILURE(again.sees(answer));
  EXPECT_EQ(again.copies_of(answer), 1u);
}

}  // namespace
}  // namespace journeys
