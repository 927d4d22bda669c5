#include "group_steps.h"

#include <chrono>

namespace journeys {

using app_lib::testing::PageSteps;

void create_group(Person& owner, const std::string& name) {
  auto& page = owner.page();
  ASSERT_TRUE(page.click("Чаты", "nav"));
  ASSERT_TRUE(page.click("Создать"));
  ASSERT_TRUE(page.click("Группа"));
  ASSERT_TRUE(page.type("Название группы", name));
  ASSERT_TRUE(page.click("Создать группу"));
  ASSERT_TRUE(page.wait_for_text("Участников: 1")) << page.visible_text("main");
  ASSERT_TRUE(page.click("Добавить участника", "[data-role=group-details]"));
  ASSERT_TRUE(page.wait("document.querySelector('[data-role=group-chat] [data-role=add-members]')"))
      << page.visible_text("main");
}

namespace {

// Clicks `button` in the row of `rows` reading `who` until the member panel reads `count`, and
// the page names the change `done`.
void change_members(Person& owner, const std::string& button, const std::string& rows,
                    const std::string& who, const std::string& done, const std::string& count) {
  auto& page = owner.page();
  const std::string changed =
      "document.querySelector('[data-role=group-panel]')?.innerText.includes(" +
      PageSteps::quoted(count) + ")";
  // The page has answered the click: the change made, or why not. (Until then the change may
  // take its time; a count awaited for a few seconds only would take a slow change for a refusal
  // and click again on a row that the change then takes away.)
  const std::string answered =
      "!!document.querySelector('[data-role=group-notice]') ||"
      " !!document.querySelector('[data-role=group-error]')?.innerText.trim()";
  for (int attempt = 0; attempt < 10; ++attempt) {
    ASSERT_TRUE(page.click_in_row(button, rows, who))
        << page.visible_text("[data-role=group-chat]");
    ASSERT_TRUE(page.wait(answered, std::chrono::seconds(90)))
        << who << ": " << page.visible_text("[data-role=group-chat]");
    // No code form of the core's error reaches the person.
    EXPECT_FALSE(page.shows("GroupProtocol(")) << page.visible_text("[data-role=group-chat]");
    if (page.shows(done, "[data-role=group-notice]")) {
      ASSERT_TRUE(page.wait(changed)) << who << ": " << page.visible_text("[data-role=group-chat]");
      return;
    }
    // Refused while the change before goes out: the person tries again a moment later.
    if (page.comes_to_show(count, std::chrono::seconds(5), "[data-role=group-panel]")) return;
  }
  FAIL() << who << " was never changed: " << page.visible_text("[data-role=group-chat]");
}

}  // namespace

void add_member(Person& owner, const std::string& contact, const std::string& count) {
  change_members(owner, "Добавить", "[data-role=candidate]", contact, "Участник добавлен.", count);
}

void remove_member(Person& owner, const std::string& member, const std::string& count) {
  change_members(owner, "Удалить из группы", "[data-role=group-members] [data-role=member]", member,
                 "Участник удалён.", count);
}

void open_requests(Person& member) {
  auto& page = member.page();
  ASSERT_TRUE(page.click("Чаты", "nav"));
  ASSERT_TRUE(page.wait("document.querySelector('[data-role=request-count]')"))
      << member.name() << " has no invitation: " << page.visible_text("main");
  ASSERT_TRUE(page.click("Запросы контактов"));
}

void accept_invitation(Person& member, const std::string& group) {
  ASSERT_NO_FATAL_FAILURE(open_requests(member));
  ASSERT_TRUE(member.page().click_in_row("Принять", "[data-role=group-invite]", group))
      << member.page().visible_text("main");
  ASSERT_NO_FATAL_FAILURE(open_group(member, group));
}

void open_group(Person& someone, const std::string& group) {
  auto& page = someone.page();
  ASSERT_TRUE(page.click("Чаты", "nav"));
  ASSERT_TRUE(page.click(group, "[aria-label='Список бесед']"));
  ASSERT_TRUE(page.wait("document.querySelector('[data-role=group-chat]')"));
}

void write_in_group(Person& someone, const std::string& text) {
  ASSERT_TRUE(someone.page().type("Сообщение в группу", text))
      << someone.name() << ": " << someone.page().visible_text("[data-role=group-chat]");
  ASSERT_TRUE(someone.page().click("Отправить", "[data-role=group-chat]"));
}

void shows_author(Person& reader, const std::string& text, const std::string& name) {
  auto& page = reader.page();
  const std::string author =
      "[...document.querySelectorAll('[data-role=group-message]')].find((m) => m.querySelector("
      "'[data-role=message-text]')?.innerText === " +
      PageSteps::quoted(text) + ")?.querySelector('[data-role=author]')?.innerText";
  EXPECT_TRUE(page.wait(author + " === " + PageSteps::quoted(name)))
      << reader.name() << ": over \"" << text << "\" not \"" << name << "\":\n"
      << page.visible_text("[data-role=group-chat]");
}

void names_author(Person& reader, const std::string& text, const std::string& name) {
  shows_author(reader, text, name);
  auto& page = reader.page();
  EXPECT_TRUE(page.wait_for_text(name, "[data-role=group-members]"))
      << reader.name() << ": " << page.visible_text("[data-role=group-members]");
}

}  // namespace journeys
