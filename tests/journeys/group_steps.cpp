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

void add_member(Person& owner, const std::string& contact, const std::string& count) {
  auto& page = owner.page();
  bool added = false;
  for (int attempt = 0; attempt < 10 && !added; ++attempt) {
    ASSERT_TRUE(page.click_in_row("Добавить", "[data-role=candidate]", contact))
        << page.visible_text("[data-role=group-chat]");
    added = page.wait("document.querySelector('[data-role=group-panel]')?.innerText.includes(" +
                          PageSteps::quoted(count) + ")",
                      std::chrono::seconds(5));
    // No code form of the core's error reaches the person.
    EXPECT_FALSE(page.shows("GroupProtocol(")) << page.visible_text("[data-role=group-chat]");
  }
  ASSERT_TRUE(added) << contact << ": " << page.visible_text("[data-role=group-chat]");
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

void names_author(Person& reader, const std::string& text, const std::string& name) {
  auto& page = reader.page();
  const std::string author =
      "[...document.querySelectorAll('[data-role=group-message]')].find((m) => m.querySelector("
      "'[data-role=message-text]')?.innerText === " +
      PageSteps::quoted(text) + ")?.querySelector('[data-role=author]')?.innerText";
  EXPECT_TRUE(page.wait(author + " === " + PageSteps::quoted(name)))
      << reader.name() << ": over \"" << text << "\" not \"" << name << "\":\n"
      << page.visible_text("[data-role=group-chat]");
  EXPECT_TRUE(page.wait_for_text(name, "[data-role=group-members]"))
      << reader.name() << ": " << page.visible_text("[data-role=group-members]");
}

}  // namespace journeys
