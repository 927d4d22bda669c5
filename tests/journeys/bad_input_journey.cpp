// Journey 8: bad input meets a clear answer and loses nothing: a wrong password; an unknown, a
// malformed and a used-up invitation code, a short link whose card no relay holds, and one's own
// address; an empty message; a text over the limit, and the same text shortened, which goes.
#include "journey.h"

namespace journeys {
namespace {

class BadInput : public Journey {};

TEST_F(BadInput, WrongPasswordBadCodesEmptyAndOverlongTextsAreRefusedClearly) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  Person& vera = person("vera");
  set_up({&anna, &boris, &vera}, relay);
  ASSERT_FALSE(HasFailure());

  // A wrong password is refused and the right one still opens the vault.
  ASSERT_NO_FATAL_FAILURE(anna.lock());
  ASSERT_NO_FATAL_FAILURE(anna.unlock("not my password"));
  EXPECT_TRUE(anna.page().wait_for_text(
      "Не удалось разблокировать. Проверьте пароль и попробуйте ещё раз."));
  ASSERT_NO_FATAL_FAILURE(anna.unlock());
  ASSERT_TRUE(anna.page().wait_for_text("Чаты", "nav"));

  // A code may be read twice: Boris takes Anna's code twice, and for Vera it is used up. Her
  // own address makes no contact of herself.
  const std::string code = anna.my_card("Код приглашения");
  // Her short link with one letter of its card's id changed names a card that no relay holds,
  // as a link does once its card's week on the relays is over.
  std::string gone_card = anna.my_card("Короткая ссылка");
  ASSERT_TRUE(gone_card.starts_with("tavrin:c#")) << gone_card;
  const size_t letter = std::string("tavrin:c#").size();
  gone_card[letter] = gone_card[letter] == '0' ? '1' : '0';
  const std::string own_address = vera.my_card("");
  ASSERT_NO_FATAL_FAILURE(boris.add_contact(code));
  ASSERT_NO_FATAL_FAILURE(boris.add_contact(code));
  struct Refusal {
    std::string typed, answer;
  };
  const Refusal refusals[] = {
      {"ZZZZ-ZZZZ", "приглашение недействительно: истекло, уже использовано или не существовало"},
      {"hello there", "Неподдерживаемый формат."},
      {code, "приглашение недействительно: истекло, уже использовано или не существовало"},
      {gone_card,
       "Карточки по этой ссылке на реле нет: срок её хранения истёк или в ссылке ошибка."},
      {own_address, "Это вы — нельзя добавить себя."},
  };
  auto& page = vera.page();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.typed);
    ASSERT_TRUE(page.click("Контакты", "nav"));
    ASSERT_TRUE(page.click("Добавить контакт"));
    ASSERT_TRUE(page.type("Адрес, карточка или приглашение", refusal.typed));
    ASSERT_TRUE(page.click("Продолжить"));
    EXPECT_TRUE(page.wait_for_text(refusal.answer, "[data-role=add-form]"));
    // What was typed stays for the person to mend.
    EXPECT_EQ(page.value_of("Адрес, карточка или приглашение"), refusal.typed);
  }
  EXPECT_TRUE(page.shows("Контактов пока нет"));

  // An empty composer offers nothing to send; neither do blanks.
  ASSERT_NO_FATAL_FAILURE(boris.write_to_contact());
  EXPECT_FALSE(boris.page().can_click("Отправить"));
  ASSERT_TRUE(boris.page().type("Сообщение", "   "));
  EXPECT_FALSE(boris.page().can_click("Отправить"));

  // A text over the limit is refused before it is stored: the card names size and limit, no
  // message joins the conversation, and the draft stays.
  const std::string overlong(20000, 'x');
  ASSERT_NO_FATAL_FAILURE(boris.send(overlong));
  EXPECT_TRUE(boris.page().wait_for_text("Текст слишком длинный"));
  EXPECT_TRUE(boris.page().shows("Одно сообщение вмещает до"));
  EXPECT_EQ(boris.page().texts("[data-role=message]").size(), 0u);
  EXPECT_TRUE(boris.page().value_of("Сообщение") == overlong) << "the draft is gone";

  // He shortens it and sends it: the card spoke of the text refused, so it goes, and the short
  // text joins the conversation.
  const std::string shortened = overlong.substr(0, 100);
  ASSERT_NO_FATAL_FAILURE(boris.send(shortened));
  ASSERT_NO_FATAL_FAILURE(boris.sees(shortened));
  EXPECT_TRUE(boris.page().wait_gone("Текст слишком длинный"))
      << boris.page().visible_text("[data-role=conversation]");
}

}  // namespace
}  // namespace journeys
