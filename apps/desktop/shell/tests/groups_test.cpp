// The groups page and a group conversation in the real window over a scripted core: members in
// role order with shortened ids, authors named from the member list, the remove buttons (never
// on the owner's or the own row, all locked while a removal waits for the owner), the contacts
// offered for adding (never a blocked one, a request, an own identity nor a member removed
// earlier), the way from the groups page into the conversation and its Add member, a history
// that comes before its members, a removed member's view and an unlinked computer's.
#include <gtest/gtest.h>


#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

// The own row is an admin; ids of 14 and 15 characters.
const std::string kMembers = R"([
  {"member_id":"m-member-00001","mailbox":"mb-1111111111111111","role":"member","is_me":false,"display_name":"Дина"},
  {"member_id":"m-admin-000002x","mailbox":"mb-2222222222222222","role":"admin","is_me":false,"display_name":""},
  {"member_id":"m-me","mailbox":"mb-3333333333333333","role":"admin","is_me":true,"display_name":"Я"},
  {"member_id":"m-owner","mailbox":"mb-4444444444444444","role":"owner","is_me":false,"display_name":"<b>Олег</b>"}])";

// What the add dialog picks from: a member, one contact to offer, a blocked one, a request,
// the person's own other identity and a member the group removed earlier.
const std::string kAddressBook = R"([
  {"contact_id":"m-member-00001","trust_state":"Verified","display_name":"Дина"},
  {"contact_id":"c-lena","trust_state":"Unverified","display_name":"Лена"},
  {"contact_id":"c-blocked","trust_state":"Blocked","display_name":"Блок"},
  {"contact_id":"c-request","trust_state":"PendingInbound","display_name":"Запрос"},
  {"contact_id":"c-self","trust_state":"Verified","display_name":"Я на работе","own_identity":true},
  {"contact_id":"c-gone","trust_state":"Verified","display_name":"Ушедший"}])";
const std::string kGroups = R"([{"group_id":"g1","name":"Клуб","removal_pending":false,"former_members":["c-gone"]}])";

class GroupsTest : public PageTest {
 protected:
  void start_ready() {
    script_open_profile();
    core_.answer("list_groups", kGroups);
    core_.answer("group_sync", "null");
    core_.answer("group_members", kMembers);
    core_.answer("group_invite_link", R"("tavrin:group#abc")");
    core_.answer("list_contacts", kAddressBook);
    start();
    ASSERT_TRUE(on_screen("ready"));
  }
  // More → Groups, with the group g1 selected and its members read.
  void open_groups_page() {
    click("[data-action=more]");
    click("[data-section=groups]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=group-row][data-id=g1]')"));
    click("[data-role=group-row][data-id=g1]");
    ASSERT_TRUE(wait("document.querySelectorAll('[data-role=members] [data-role=member]').length === 4"));
  }
  void open_group_chat() {
    ASSERT_TRUE(wait("document.querySelector('[data-role=chat-row][data-kind=group]')"));
    click("[data-role=chat-row][data-kind=group][data-id=g1]");
    ASSERT_TRUE(wait("document.querySelectorAll('[data-role=group-chat] [data-role=member]').length === 4"));
  }
  void tick() {
    page("const page = (await import(document.querySelector('script[type=module]').src)).default; page.events.ticked(); return null;");
  }
  JsonValue column(std::string_view selector) {
    return page("return [...document.querySelectorAll(" + js(selector) + ")].map((e) => e.textContent);");
  }
};

TEST_F(GroupsTest, TheGroupsPageListsMembersOwnerFirstWithShortenedIds) {
  start_ready();
  ASSERT_NO_FATAL_FAILURE(open_groups_page());
  // A member this profile holds no key of is named by the mailbox they write from, not yet
  // confirmed; the member id beside it is the owner's name for them.
  EXPECT_EQ(column("[data-role=members] [data-role=member-label]"),
            JsonValue({"<b>Олег</b>", "Вы", "mb-2222222222222222 · ещё не подтверждён", "Дина"}));
  EXPECT_EQ(column("[data-role=members] [data-role=member-id]"), JsonValue({"m-owner", "m-me", "m-admi…002x", "m-member-00001"}));
  EXPECT_EQ(column("[data-role=members] [data-role=member-role]"), JsonValue({"Владелец", "Админ", "Админ", "Участник"}));
  EXPECT_EQ(text("[data-role=own-role]"), "Админ");
  EXPECT_EQ(page("return document.querySelectorAll('.groups b').length;"), 0);
  EXPECT_GE(calls_of("group_sync"), 1u);
  screenshot("groups-page");
  click("[data-action=invite]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=invite-page] [data-role=invite-link]')"));
  EXPECT_EQ(page("return document.querySelector('[data-role=invite-link]').value;"), "tavrin:group#abc");
}

TEST_F(GroupsTest, AuthorsAreNamedFromTheMembersAndUnknownOnesByANumber) {
  core_.answer("list_messages", R"([
    {"message_id":"r1","direction":"in","status":"Fetched","timestamp":1700000000,"body":"привет","author":"mb-4444444444444444"},
    {"message_id":"r2","direction":"in","status":"Fetched","timestamp":1700000001,"body":"кто я","author":"mb-9a8b7c6d5e4f3a2b","author_key":"unconfirmed"},
    {"message_id":"r3","direction":"out","status":"Failed","timestamp":1700000002,"body":"не ушло"},
    {"message_id":"r4","direction":"in","status":"Fetched","timestamp":1700000003,"body":""}])");
  start_ready();
  open_group_chat();
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=group-message]').length === 3"));
  EXPECT_EQ(last_args("list_messages"), JsonValue({{"chatId", "group:g1"}, {"before", nullptr}, {"limit", 50}}));
  EXPECT_EQ(column("[data-role=group-message] [data-role=author]"),
            JsonValue({"<b>Олег</b>", "Контакт № 9a8b7c"}));
  EXPECT_EQ(column("[data-role=author-unconfirmed]"), JsonValue({"Ключ автора изменился и не подтверждён вами."}));
  EXPECT_EQ(column("[data-role=group-message] [data-role=delivery]"), JsonValue({"Не отправлено"}));
  core_.answer("group_send", "null");
  type("[data-role=group-composer]", "  всем привет ");
  click("[data-action=group-send]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=group-composer]').value === ''"));
  EXPECT_EQ(last_args("group_send"), JsonValue({{"groupId", "g1"}, {"text", "всем привет"}}));
}

// The history may come before the members: until they are read, the conversation names no
// author by a stand-in, says of no feed that it is empty and counts no members.
TEST_F(GroupsTest, AHistoryReadBeforeTheMembersWaitsForThemToNameItsAuthors) {
  core_.answer("list_messages", R"([
    {"message_id":"r1","direction":"in","status":"Fetched","timestamp":1700000000,"body":"привет","author":"mb-4444444444444444"}])");
  start_ready();
  core_.hold("group_members");
  ASSERT_TRUE(wait("document.querySelector('[data-role=chat-row][data-kind=group]')"));
  click("[data-role=chat-row][data-kind=group][data-id=g1]");
  ASSERT_TRUE(driver_->pump_until(
      [&] { return calls_of("list_messages") > 0 && calls_of("group_members") > 0; }, wait_limit_));
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=group-message]').length;"), 0);
  const std::string feed = text("[data-role=group-chat] .group-feed");
  EXPECT_EQ(feed.find("Пока нет сообщений"), std::string::npos) << feed;
  EXPECT_EQ(page("return document.querySelector('[data-role=group-panel]').innerText.trim();"), "");
  core_.release("group_members");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=group-message]').length === 1"));
  EXPECT_EQ(column("[data-role=group-message] [data-role=author]"), JsonValue({"<b>Олег</b>"}));
  EXPECT_EQ(text("[data-role=group-panel] h3"), "Участники · 4");
}

TEST_F(GroupsTest, TheOwnerIsNeverRemovableAndAPendingRemovalLocksEveryRemove) {
  core_.answer("list_messages", "[]");
  core_.answer("group_remove_member", R"("pending-owner")");
  start_ready();
  open_group_chat();
  // Remove buttons on the two rows that are neither the owner nor the own one.
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-role=group-chat] [data-role=member]')]"
                 ".filter((e) => e.querySelector('[data-action=remove-member]')).map((e) => e.dataset.id);"),
            JsonValue({"m-admin-000002x", "m-member-00001"}));
  // Лена and the member removed earlier are offered: Дина is a member; the blocked contact, the
  // request and the person's own other identity are not.
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-role=candidate]')].map((e) => e.dataset.id);"),
            JsonValue({"c-lena", "c-gone"}));
  screenshot("groups-conversation");
  core_.answer("list_groups", R"([{"group_id":"g1","name":"Клуб","removal_pending":true,"former_members":["c-gone"]}])");
  click("[data-role=group-chat] [data-role=member][data-id=m-member-00001] [data-action=remove-member]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=removal-pending]')"));
  EXPECT_EQ(last_args("group_remove_member"), JsonValue({{"groupId", "g1"}, {"memberId", "m-member-00001"}}));
  EXPECT_EQ(text("[data-role=group-notice]"), "Ожидается решение владельца об удалении участника.");
  ASSERT_TRUE(wait("[...document.querySelectorAll('[data-action=remove-member]')].every((b) => b.disabled)"));
  // A tick keeps the lock while the group still says so, and lifts it once it does not.
  size_t reads = calls_of("list_contacts");
  tick();
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("list_contacts") > reads; }, wait_limit_));
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-action=remove-member]')].every((b) => b.disabled);"), true);
  core_.answer("list_groups", kGroups);
  tick();
  ASSERT_TRUE(wait("[...document.querySelectorAll('[data-action=remove-member]')].every((b) => !b.disabled)"));
  EXPECT_EQ(page("return document.querySelector('[data-role=removal-pending]');"), nullptr);
  core_.answer("group_add_contact", "null");
  click("[data-role=candidate][data-id=c-lena] [data-action=add-member]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=group-notice]')?.textContent === 'Участник добавлен.'"));
  EXPECT_EQ(last_args("group_add_contact"), JsonValue({{"groupId", "g1"}, {"contactId", "c-lena"}}));
}

// The groups page, reached after creating a group, leads into the group's conversation, and its
// Add member into the conversation's list of contacts to add.
TEST_F(GroupsTest, TheGroupsPageLeadsIntoTheConversationAndItsAddMember) {
  core_.answer("list_messages", "[]");
  start_ready();
  ASSERT_NO_FATAL_FAILURE(open_groups_page());
  click("[data-action=open-group-chat]");
  ASSERT_TRUE(wait("document.querySelector('.content [data-role=group-chat][data-id=g1]')"));
  EXPECT_EQ(text("[data-role=group-title]"), "Клуб");
  ASSERT_NO_FATAL_FAILURE(open_groups_page());
  click("[data-action=add-members]");
  ASSERT_TRUE(wait("document.activeElement?.closest('[data-role=candidate]')?.dataset.id === 'c-lena'"));
  EXPECT_NE(text("[data-role=add-members]").find("Добавить участника"), std::string::npos);
}

// The create form is drawn again with every refresh of the connection's status (each 15 s): a
// name being typed stays in its field, with the caret and the focus, and is the name the group
// is made with.
TEST_F(GroupsTest, AGroupNameBeingTypedSurvivesTheStatusRefresh) {
  core_.answer("create_group", R"("g2")");
  start_ready();
  click("[data-action=create]");
  click("[data-create=group]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=group-create]')"));
  page(R"(const field = document.querySelector('[data-role=group-name]');
    field.focus(); field.value = 'Book club'; field.setSelectionRange(4, 4);
    field.dispatchEvent(new Event('input', {bubbles: true})); window.typedInto = field; return null;)");
  ASSERT_TRUE(wait("document.querySelector('[data-role=group-name]') !== window.typedInto"))
      << "the form was not drawn again";
  EXPECT_EQ(page(R"(const field = document.querySelector('[data-role=group-name]');
    return [field.value, document.activeElement === field, field.selectionStart];)"),
            JsonValue::array({"Book club", true, 4}));
  click("[data-role=group-create] button[type=submit]");
  ASSERT_TRUE(driver_->pump_until(
      [&] {
        for (const auto& call : core_.calls())
          if (call.name == "create_group") return true;
        return false;
      },
      std::chrono::seconds(10)));
  for (const auto& call : core_.calls()) {
    if (call.name != "create_group") continue;
    EXPECT_EQ(JsonValue::parse(call.args_json)["name"], JsonValue("Book club"));
  }
}

// A member whom the owner removed reads the history, sees the removal in the member list and in
// a line of its own, and has no composer.
TEST_F(GroupsTest, ARemovedMemberSeesTheRemovalAndNoComposer) {
  core_.answer("list_messages", R"([{"message_id":"r1","direction":"in","status":"Fetched","timestamp":1700000000,"body":"до свидания","author":"mb-4444444444444444"}])");
  start_ready();
  core_.answer("group_members", R"([
    {"member_id":"m-member-00001","mailbox":"mb-1111111111111111","role":"member","is_me":false,"display_name":"Дина"},
    {"member_id":"m-owner","mailbox":"mb-4444444444444444","role":"owner","is_me":false,"display_name":"Олег"}])");
  ASSERT_TRUE(wait("document.querySelector('[data-role=chat-row][data-kind=group]')"));
  click("[data-role=chat-row][data-kind=group][data-id=g1]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=group-removed]:not([hidden])')"));
  EXPECT_EQ(text("[data-role=group-removed]"), "Вас удалили из группы «Клуб». Писать в неё больше нельзя.");
  EXPECT_EQ(page("return document.querySelector('[data-role=group-composer]').closest('form').hidden;"), true);
  EXPECT_NE(text("[data-role=group-panel]").find("Участники · 2"), std::string::npos);
  EXPECT_EQ(page("return !!document.querySelector('[data-role=add-members], [data-action=remove-member]');"), false);
  ASSERT_TRUE(wait("document.querySelectorAll('[data-role=group-message]').length === 1"));
  screenshot("groups-removed");
}

// On a computer that another device of the account removed, a group conversation shows, in
// place of its composer, that this device was unlinked; nothing is sent to the group.
TEST_F(GroupsTest, AnUnlinkedComputerHasNoComposerInAGroup) {
  core_.answer("list_messages", "[]");
  core_.answer("md_status", R"({"device_id":"d1","enabled":false,"unlinked":true})");
  start_ready();
  open_group_chat();
  ASSERT_TRUE(
      wait("document.querySelector('[data-role=group-chat] [data-role=composer-unlinked]')"));
  EXPECT_EQ(text("[data-role=composer-unlinked] h3"), "Это устройство отвязано от аккаунта");
  EXPECT_EQ(
      page("return document.querySelector('[data-role=group-composer]').closest('form').hidden;"),
      true);
  EXPECT_EQ(calls_of("group_send"), 0u);
}

}  // namespace
}  // namespace app_lib::testing
