// Journey 5: a group of three. Anna creates it and, from the groups page it leads to, goes on
// to add Boris and Vera from her contacts; each accepts the invitation; a message from each is
// seen by the other two, over it its author under the name the reader's one-to-one chat with
// them has, the name the member list gives them too, also for Boris, who declined Anna's first
// request and took her second. Vera, who joined last, meets Boris as a request that says he is a
// member of the group; she declines it, and his group messages still reach her under the name
// the group gives him; his next text to her alone is a request again, and the chat she gets by
// accepting it has that name. Anna removes Vera, who is then no longer among the members the
// others see but is offered for adding again, and Vera's window says she was removed and offers
// no composer; what she wrote before is still hers for the others. A message Anna writes while
// the relay is down waits for the network and reaches Boris once by itself when it is back, also
// after she started her program again meanwhile. Anna then adds Vera back: Vera is asked, as the
// page promises that one joins only after accepting. She declines, and is asked again when Anna
// removes and adds her; an invitation Anna removes her from before she answers goes away by
// itself. Asked a last time, until she accepts her window keeps the group as it was and shows
// nothing written since, and once she has accepted she reads what Anna wrote meanwhile and
// after, and writes again, but never what was written while she was out. Boris finds the group's
// first lines by a word of them in the chat search, and a hit opens the group.
#include <algorithm>
#include <chrono>

#include "group_steps.h"
#include "journey.h"

namespace journeys {
namespace {

class Group : public Journey {
 protected:
  static constexpr const char* kName = "Три товарища";

  // The newest of one's own rows reading `text` in the open group conversation shows `state`.
  static void shows_state(Person& someone, const std::string& text, const std::string& state,
                          std::chrono::milliseconds limit) {
    const std::string condition =
        "[...document.querySelectorAll('[data-role=group-message].out')].filter((m) => "
        "m.querySelector('[data-role=message-text]')?.innerText === " +
        app_lib::testing::PageSteps::quoted(text) +
        ").pop()?.querySelector('[data-role=delivery]')?.innerText === " +
        app_lib::testing::PageSteps::quoted(state);
    ASSERT_TRUE(someone.page().wait(condition, limit))
        << someone.name() << ": \"" << text << "\" is not \"" << state << "\":\n"
        << someone.page().visible_text("[data-role=group-chat]");
  }

  // How many messages of the open group conversation read `text`.
  static size_t copies(Person& someone, const std::string& text) {
    const auto shown = someone.page().texts("[data-role=group-message] [data-role=message-text]");
    return size_t(std::count(shown.begin(), shown.end(), text));
  }
};

TEST_F(Group, ThreePeopleTalkInAGroupAndAMemberIsRemoved) {
  const std::string relay = start_relay();
  Person& anna = person("anna");
  Person& boris = person("boris");
  Person& vera = person("vera");
  set_up({&anna, &boris, &vera}, relay);
  ASSERT_FALSE(HasFailure());
  // Anna writes to Boris first, Vera to Anna: Boris knows Anna by her request, under an id that
  // is not the one her group gives her; he declined her first, so his contact is the one her
  // next text made, which came over the session her first had begun.
  const std::string anna_for_boris = meet(anna, boris, "Я Анна", "Можно познакомиться?");
  ASSERT_FALSE(HasFailure());
  const std::string boris_chat = anna.confirmed_conversation_name();
  const std::string vera_chat = meet(vera, anna, "Я Вера");
  ASSERT_FALSE(HasFailure());
  const std::string anna_for_vera = vera.confirmed_conversation_name();
  // Anna gives them names of her own, which the group's member list shows.
  ASSERT_NO_FATAL_FAILURE(anna.name_contact(boris_chat, "Борис"));
  ASSERT_NO_FATAL_FAILURE(anna.name_contact(vera_chat, "Вера"));

  auto& page = anna.page();
  // The groups page shows the new group with her alone, and leads on into its conversation's
  // list of contacts to add: both her contacts, one after the other.
  ASSERT_NO_FATAL_FAILURE(create_group(anna, kName));
  ASSERT_NO_FATAL_FAILURE(add_member(anna, "Борис", "Участники · 2"));
  ASSERT_NO_FATAL_FAILURE(add_member(anna, "Вера", "Участники · 3"));
  ASSERT_TRUE(page.wait_for_text("Все ваши контакты уже в группе."));

  // Boris takes the invitation first. Vera, whom it names a member too, hears from him before
  // she is in, as a request under her invitation that says he is a member of the group.
  auto& v = vera.page();
  const std::string member_of = "Участник группы «" + std::string(kName) + "»";
  std::string boris_for_vera;
  for (Person* member : {&boris, &vera}) {
    SCOPED_TRACE(member->name());
    if (member == &vera) {
      ASSERT_NO_FATAL_FAILURE(open_requests(vera));
      ASSERT_TRUE(v.wait_for_text(member_of, "[data-role=request]")) << v.visible_text("main");
      const auto senders = v.texts("[data-role=request] [data-role=sender]");
      ASSERT_EQ(senders.size(), 1u) << v.visible_text("main");
      boris_for_vera = senders.front();
    }
    ASSERT_NO_FATAL_FAILURE(accept_invitation(*member, kName));
  }

  const struct {
    Person* writer;
    std::string text;
  } lines[] = {{&anna, "Анна всем"}, {&boris, "Борис всем"}, {&vera, "Вера всем"}};
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    ASSERT_NO_FATAL_FAILURE(write_in_group(*line.writer, line.text));
    for (Person* reader : {&anna, &boris, &vera})
      EXPECT_TRUE(reader->page().wait_for_text(line.text, "[data-role=group-chat]"))
          << reader->name();
  }
  // Anna's members and authors go by the names she gave; the others' by the names their own
  // chats give.
  ASSERT_NO_FATAL_FAILURE(names_author(anna, "Борис всем", "Борис"));
  ASSERT_NO_FATAL_FAILURE(names_author(boris, "Анна всем", anna_for_boris));
  ASSERT_NO_FATAL_FAILURE(names_author(vera, "Анна всем", anna_for_vera));

  // Vera declines Boris's request. He is neither told nor blocked: what he writes in the group
  // still reaches her, under the name the group gives him, and what he writes to her alone
  // comes as a request again, which, taken, is a chat under that name.
  ASSERT_NO_FATAL_FAILURE(vera.decline_request());
  ASSERT_NO_FATAL_FAILURE(write_in_group(boris, "Борис снова"));
  ASSERT_NO_FATAL_FAILURE(open_group(vera, kName));
  ASSERT_TRUE(v.wait_for_text("Борис снова", "[data-role=group-chat]"))
      << v.visible_text("[data-role=group-chat]");
  ASSERT_NO_FATAL_FAILURE(names_author(vera, "Борис снова", boris_for_vera));
  auto& b = boris.page();
  ASSERT_TRUE(b.click("Контакты", "nav"));
  ASSERT_TRUE(b.wait("document.querySelectorAll('[data-role=contact-name]').length === 2"));
  std::string vera_for_boris;
  for (const auto& shown : b.texts("[data-role=contact-name]"))
    if (shown != anna_for_boris) vera_for_boris = shown;
  ASSERT_TRUE(b.click(vera_for_boris, "[aria-label='Список контактов']"));
  ASSERT_NO_FATAL_FAILURE(boris.write_to_contact());
  ASSERT_NO_FATAL_FAILURE(boris.send("Вера, это Борис"));
  EXPECT_EQ(vera.accept_request(), boris_for_vera);
  ASSERT_NO_FATAL_FAILURE(vera.open_chat(boris_for_vera));
  ASSERT_NO_FATAL_FAILURE(vera.sees("Вера, это Борис"));
  ASSERT_NO_FATAL_FAILURE(open_group(vera, kName));
  ASSERT_NO_FATAL_FAILURE(names_author(vera, "Борис всем", boris_for_vera));
  ASSERT_NO_FATAL_FAILURE(open_group(boris, kName));

  // Anna removes Vera; the group goes on between Anna and Boris.
  ASSERT_TRUE(page.wait_for_text("Вера", "[data-role=group-members]"));
  ASSERT_NO_FATAL_FAILURE(remove_member(anna, "Вера", "Участники · 2"));
  EXPECT_FALSE(page.shows("Вера", "[data-role=group-members]"));
  EXPECT_TRUE(page.shows("Борис", "[data-role=group-members]"));
  ASSERT_TRUE(boris.page().wait_for_text("Участники · 2", "[data-role=group-chat]"));
  // A member removed earlier is a contact like any other: offered for adding back.
  EXPECT_TRUE(page.wait_for_text("Вера", "[data-role=candidate]"))
      << page.visible_text("[data-role=group-panel]");
  // Vera's window, still on the group's conversation, tells her and takes her composer away.
  ASSERT_TRUE(v.wait_for_text("Вас удалили из группы «" + std::string(kName) + "»",
                              "[data-role=group-chat]"))
      << v.visible_text("[data-role=group-chat]");
  EXPECT_TRUE(v.wait_for_text("Участники · 2", "[data-role=group-chat]"));
  EXPECT_FALSE(v.shows("Вера", "[data-role=group-members]"));
  EXPECT_FALSE(v.can_click("Отправить", "[data-role=group-chat]"));
  EXPECT_TRUE(v.shows("Вера всем", "[data-role=group-chat]")) << "the history stays";
  // What Vera wrote before stays hers for the others, under the name each knows her by, not as
  // an address the group no longer vouches for.
  ASSERT_NO_FATAL_FAILURE(shows_author(anna, "Вера всем", "Вера"));
  ASSERT_NO_FATAL_FAILURE(shows_author(boris, "Вера всем", vera_for_boris));

  // The relay dies as Anna writes to the group: her row waits for the network, and once the
  // relay is back on its store the message goes by itself, Boris gets it once and her row reads
  // sent; the same when she quits and starts again while the relay is down.
  JourneyRelay& down = relay_at(relay);
  const std::chrono::milliseconds delivery_limit = std::chrono::seconds(90);
  for (const bool restarted : {false, true}) {
    const std::string text = restarted ? "После перезапуска" : "Пока реле лежит";
    SCOPED_TRACE(text);
    down.kill();
    ASSERT_NO_FATAL_FAILURE(write_in_group(anna, text));
    ASSERT_NO_FATAL_FAILURE(shows_state(anna, text, "Ждёт сети", delivery_limit));
    if (restarted) {
      ASSERT_NO_FATAL_FAILURE(anna.restart());
      ASSERT_NO_FATAL_FAILURE(open_group(anna, kName));
      ASSERT_NO_FATAL_FAILURE(shows_state(anna, text, "Ждёт сети", delivery_limit));
    }
    ASSERT_TRUE(down.bring_back());
    ASSERT_TRUE(boris.page().wait_for_text(text, delivery_limit, "[data-role=group-chat]"))
        << boris.page().visible_text("[data-role=group-chat]");
    ASSERT_NO_FATAL_FAILURE(shows_state(anna, text, "Отправлено", delivery_limit));
    EXPECT_EQ(copies(boris, text), 1u);
    EXPECT_EQ(copies(anna, text), 1u);
  }

  // Anna adds Vera back. Vera's window offers her the group as an invitation.
  ASSERT_NO_FATAL_FAILURE(add_member(anna, "Вера", "Участники · 3"));
  ASSERT_TRUE(v.click("Чаты", "nav"));
  ASSERT_TRUE(v.wait("!!document.querySelector('[data-role=request-count]')", delivery_limit))
      << "Vera is a member again without being asked: " << v.visible_text("main");
  ASSERT_NO_FATAL_FAILURE(open_requests(vera));
  ASSERT_TRUE(v.wait_for_text(kName, "[data-role=group-invite]")) << v.visible_text("main");
  // She declines it: the invitation goes, and, as the page promises, nothing of it reaches
  // Anna, who takes her off the list and adds her again: Vera is asked again. Anna takes her off
  // once more before she answers, and the invitation that waited goes by itself; Anna asks a
  // last time.
  const std::string invited = "!!document.querySelector('[data-role=group-invite]')";
  ASSERT_TRUE(v.click_in_row("Отклонить", "[data-role=group-invite]", kName));
  ASSERT_TRUE(v.wait("!" + invited)) << v.visible_text("main");
  ASSERT_NO_FATAL_FAILURE(remove_member(anna, "Вера", "Участники · 2"));
  ASSERT_NO_FATAL_FAILURE(add_member(anna, "Вера", "Участники · 3"));
  ASSERT_TRUE(v.wait(invited, delivery_limit))
      << "not asked again after declining: " << v.visible_text("main");
  ASSERT_NO_FATAL_FAILURE(remove_member(anna, "Вера", "Участники · 2"));
  ASSERT_TRUE(v.wait("!" + invited, delivery_limit))
      << "an invitation Anna withdrew still waits: " << v.visible_text("main");
  ASSERT_NO_FATAL_FAILURE(add_member(anna, "Вера", "Участники · 3"));
  ASSERT_TRUE(v.wait_for_text(kName, delivery_limit, "[data-role=group-invite]"))
      << v.visible_text("main");
  // Until she says yes she is not in: what Anna writes now reaches Boris, not Vera's group,
  // which still says she was removed and takes nothing from her.
  const std::string meanwhile = "Вера, ты с нами?";
  ASSERT_NO_FATAL_FAILURE(write_in_group(anna, meanwhile));
  ASSERT_TRUE(boris.page().wait_for_text(meanwhile, delivery_limit, "[data-role=group-chat]"));
  ASSERT_NO_FATAL_FAILURE(open_group(vera, kName));
  ASSERT_TRUE(v.wait_for_text("Вас удалили из группы", "[data-role=group-chat]"))
      << v.visible_text("[data-role=group-chat]");
  EXPECT_TRUE(v.shows("Участники · 2", "[data-role=group-chat]"));
  EXPECT_FALSE(v.can_click("Отправить", "[data-role=group-chat]"));
  EXPECT_FALSE(v.comes_to_show(meanwhile, std::chrono::seconds(10), "[data-role=group-chat]"))
      << "read before she accepted";

  // She accepts: she is a member again, reads what waited for her and what comes after, and
  // the others read her; what was written while she was out never reaches her.
  ASSERT_NO_FATAL_FAILURE(accept_invitation(vera, kName));
  ASSERT_TRUE(v.wait_for_text("Участники · 3", "[data-role=group-chat]"))
      << v.visible_text("[data-role=group-chat]");
  ASSERT_TRUE(v.wait_gone("Вас удалили из группы", "[data-role=group-chat]"));
  EXPECT_TRUE(v.wait_for_text(meanwhile, delivery_limit, "[data-role=group-chat]"))
      << v.visible_text("[data-role=group-chat]");
  ASSERT_NO_FATAL_FAILURE(write_in_group(anna, "С возвращением, Вера"));
  EXPECT_TRUE(v.wait_for_text("С возвращением, Вера", delivery_limit, "[data-role=group-chat]"))
      << v.visible_text("[data-role=group-chat]");
  ASSERT_NO_FATAL_FAILURE(write_in_group(vera, "Я снова с вами"));
  for (Person* reader : {&anna, &boris})
    EXPECT_TRUE(
        reader->page().wait_for_text("Я снова с вами", delivery_limit, "[data-role=group-chat]"))
        << reader->name() << ": " << reader->page().visible_text("[data-role=group-chat]");
  EXPECT_TRUE(v.shows("Вера всем", "[data-role=group-chat]")) << "the history stays";
  for (const char* written_while_out : {"Пока реле лежит", "После перезапуска"})
    EXPECT_EQ(copies(vera, written_while_out), 0u) << written_while_out;

  // Boris looks for a word of the group's first lines in the chat search: each of the three is
  // a hit that names the group, and the hit opens the group's conversation.
  ASSERT_TRUE(b.click("Чаты", "nav"));
  ASSERT_TRUE(b.type("Поиск по имени и сообщениям", "всем"));
  ASSERT_TRUE(
      b.wait("document.querySelectorAll('[data-role=hit-row][data-kind=group]').length === 3"))
      << b.visible_text("main");
  EXPECT_EQ(b.texts("[data-role=hit-row] [data-role=chat-name]"),
            std::vector<std::string>(3, kName));
  EXPECT_EQ(b.texts("[data-role=hit-row] [data-role=chat-preview]"),
            (std::vector<std::string>{"Вера всем", "Борис всем", "Анна всем"}));
  ASSERT_TRUE(b.click_at("[data-role=hit-row]"));
  ASSERT_TRUE(b.wait_for_text("Я снова с вами", "[data-role=group-chat]"))
      << b.visible_text("main");
}

}  // namespace
}  // namespace journeys
