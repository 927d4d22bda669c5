// Journey 12: one person, one contact, one name. Boris adds Anna by her invitation code, then
// by her short link, then by her full card: one contact and one chat, under one name on the
// card, in the list and in the header, the same after the first exchange and after a restart.
// Anna meets Boris as a request whose card names him as the chat she gets by accepting it does,
// and as his own card says his contacts know him.
// Vera adds Anna by her mailbox address alone: the card and the chat name the address, marked
// as not confirmed, until Anna's key comes; then the name changes once, to the one Boris sees,
// and the chat says so in one line.
#include "journey.h"

namespace journeys {
namespace {

using app_lib::testing::PageSteps;

class Names : public Journey {
 protected:
  static constexpr const char* kUnconfirmed = " · ещё не подтверждён";

  static std::string card_name(Person& someone) {
    auto names = someone.page().texts("[data-role=contact-card] [data-role=card-name]");
    return names.empty() ? std::string() : names.front();
  }
  // The chat list holds exactly `name`, once.
  static void lists_only(Person& someone, const std::string& name) {
    auto& p = someone.page();
    ASSERT_TRUE(p.click("Чаты", "nav"));
    const std::string rows =
        "[...document.querySelectorAll('[data-role=chat-row] [data-role=chat-name]')]";
    EXPECT_TRUE(
        p.wait(rows + ".map((e) => e.innerText).join('\\n') === " + PageSteps::quoted(name)))
        << someone.name() << ":\n"
        << p.visible_text("[aria-label='Список бесед']");
  }
  // The open conversation's header reads `name`.
  static void headed(Person& someone, const std::string& name) {
    EXPECT_TRUE(someone.page().wait_for_text(name, "[data-role=conversation-name]"))
        << someone.name() << ": " << someone.conversation_name();
  }
  static size_t key_lines(Person& someone) {
    return someone.page().texts("[data-role=conversation] [data-role=key-arrived]").size();
  }
  // The name the person's own card says their contacts know them by.
  static std::string shown_as(Person& someone) {
    someone.my_card();
    auto& p = someone.page();
    EXPECT_TRUE(p.wait("document.querySelector('[data-role=own-name]')")) << p.visible_text("main");
    const auto lines = p.texts("[data-role=own-name]");
    const std::string line = lines.empty() ? std::string() : lines.front();
    const size_t open = line.find("«"), close = line.rfind("»");
    if (open == std::string::npos || close == std::string::npos || close < open) return line;
    return line.substr(open + std::string("«").size(), close - open - std::string("«").size());
  }
};

TEST_F(Names, OnePersonIsOneChatUnderOneNameByEveryCardAndByTheAddressOnceTheKeyComes) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  Person& vera = person("vera");
  set_up({&anna, &boris, &vera}, relay);
  ASSERT_FALSE(HasFailure());
  std::string anna_shown, boris_shown, vera_shown;
  side_by_side({[&] { anna_shown = shown_as(anna); }, [&] { boris_shown = shown_as(boris); },
                [&] { vera_shown = shown_as(vera); }});
  ASSERT_TRUE(anna_shown.starts_with("Контакт № ")) << anna_shown;

  // Every card that carries Anna's key names her by it from the first screen on.
  std::string anna_name;
  for (const char* form : {"Код приглашения", "Короткая ссылка", "Полная карточка"}) {
    SCOPED_TRACE(form);
    const std::string invitation = anna.my_card(form);
    ASSERT_FALSE(invitation.empty());
    ASSERT_NO_FATAL_FAILURE(boris.add_contact(invitation));
    if (anna_name.empty()) anna_name = card_name(boris);
    EXPECT_EQ(card_name(boris), anna_name);
  }
  EXPECT_EQ(anna_name, anna_shown);
  ASSERT_NO_FATAL_FAILURE(lists_only(boris, anna_name));

  // Her mailbox alone carries no key: the address stands for her, marked.
  const std::string address = anna.my_card();
  ASSERT_NO_FATAL_FAILURE(vera.add_contact(address));
  const std::string marked = address + kUnconfirmed;
  EXPECT_EQ(card_name(vera), marked);
  ASSERT_NO_FATAL_FAILURE(lists_only(vera, marked));
  ASSERT_NO_FATAL_FAILURE(vera.open_chat(marked));
  EXPECT_EQ(key_lines(vera), 0u);

  ASSERT_NO_FATAL_FAILURE(boris.open_chat(anna_name));
  ASSERT_NO_FATAL_FAILURE(boris.send("Анна, это Борис"));
  // Writing fetches the key the address is published with: the name becomes the one every card
  // gives, once, and the chat says so.
  ASSERT_NO_FATAL_FAILURE(vera.send("Анна, это Вера"));
  ASSERT_NO_FATAL_FAILURE(headed(vera, anna_name));
  ASSERT_TRUE(vera.page().wait_for_text("теперь показан как «" + anna_name + "»",
                                        "[data-role=conversation] [data-role=key-arrived]"))
      << vera.page().visible_text("[data-role=conversation]");
  EXPECT_TRUE(vera.page().shows(address, "[data-role=key-arrived]"));

  // Anna's two requests: each card names its sender as the chat she gets by accepting it.
  auto& a = anna.page();
  ASSERT_TRUE(a.click("Чаты", "nav"));
  ASSERT_TRUE(a.wait("document.querySelector('[data-role=request-count]')?.innerText === '2'"))
      << a.visible_text("main");
  ASSERT_TRUE(a.click("Запросы контактов"));
  ASSERT_TRUE(
      a.wait("document.querySelectorAll('[data-role=request] [data-role=sender]').length === 2"));
  const auto senders = a.texts("[data-role=request] [data-role=sender]");
  for (const auto& sender : senders) EXPECT_TRUE(sender.starts_with("Контакт № ")) << sender;
  std::string boris_for_anna, vera_for_anna;
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender);
    ASSERT_TRUE(a.click("Чаты", "nav"));
    ASSERT_TRUE(a.click("Запросы контактов"));
    ASSERT_TRUE(a.click_in_row("Принять", "[data-role=request]", sender));
    ASSERT_NO_FATAL_FAILURE(anna.open_chat(sender));
    ASSERT_TRUE(
        a.wait("['Анна, это Борис', 'Анна, это Вера'].some((t) => document.querySelector("
               "\"[aria-label='Сообщения']\")?.innerText.includes(t))"))
        << a.visible_text("[data-role=conversation]");
    (a.shows("Анна, это Борис", "[aria-label='Сообщения']") ? boris_for_anna : vera_for_anna) =
        sender;
  }
  EXPECT_EQ(boris_for_anna, boris_shown);
  EXPECT_EQ(vera_for_anna, vera_shown);
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(vera_for_anna));
  ASSERT_NO_FATAL_FAILURE(anna.send("Вера, привет"));
  ASSERT_NO_FATAL_FAILURE(anna.open_chat(boris_for_anna));
  ASSERT_NO_FATAL_FAILURE(anna.send("Борис, привет"));

  // The answers come back to the one chat, whose name stays.
  ASSERT_NO_FATAL_FAILURE(vera.sees("Вера, привет"));
  ASSERT_NO_FATAL_FAILURE(headed(vera, anna_name));
  EXPECT_EQ(key_lines(vera), 1u);
  ASSERT_NO_FATAL_FAILURE(lists_only(vera, anna_name));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Борис, привет"));
  ASSERT_NO_FATAL_FAILURE(headed(boris, anna_name));
  ASSERT_NO_FATAL_FAILURE(lists_only(boris, anna_name));

  // And after Boris starts the program again.
  ASSERT_TRUE(boris.window().close());
  ASSERT_TRUE(boris.window().open());
  ASSERT_NO_FATAL_FAILURE(boris.unlock());
  ASSERT_TRUE(boris.page().wait_for_text("Чаты", "nav"));
  ASSERT_NO_FATAL_FAILURE(lists_only(boris, anna_name));
  ASSERT_NO_FATAL_FAILURE(boris.open_chat(anna_name));
  ASSERT_NO_FATAL_FAILURE(boris.sees("Борис, привет"));
}

}  // namespace
}  // namespace journeys
