// The chats section in the real window over a scripted core: the conversation list with its
// names kept as text, the refresh passes on the event store's ticks, the message search, and
// the requests view with its decline dialog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

const std::string kUnlocked = R"({"profile_exists":true,"unlocked":true,"password_protected":true,"platform":"linux"})";

// The running page's modules, as the harness reaches them.
constexpr const char* kPageModules = "(await import(document.querySelector('script[type=module]').src)).default";

class ChatsTest : public PageTest {
 protected:
  void open_chats(const std::string& chats) {
    core_.answer("app_status", kUnlocked);
    core_.answer("account_kind", R"("private")");
    core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
    core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
    core_.answer("poll_events", "[]");
    core_.answer("list_chats", chats);
    core_.answer("list_groups", R"([{"group_id":"g1","name":"Клуб <i>книг</i>","removal_pending":false}])");
    core_.answer("list_group_invites", "[]");
    core_.answer("open_chat", "null");
    core_.answer("mark_read", "false");
    start();
    ASSERT_TRUE(on_screen("ready"));
    ASSERT_TRUE(wait("document.querySelectorAll('[data-role=chat-row]').length > 0"));
  }
  nlohmann::json column(std::string_view selector) {
    return page("return [...document.querySelectorAll(" + js(selector) + ")].map((e) => e.textContent);");
  }
};

const std::string kChats = R"([
  {"chat_id":"c1","contact_id":"inbox-aa11bb22","trust_state":"Verified","updated_at":10,"last_message_at":0,
   "preview_kind":"text","preview_body":"<img src=x onerror=alert(1)>","preview_out":false,"unread":2,
   "display_name":"<b>Анна</b>","alias":""},
  {"chat_id":"c2","contact_id":"inbox-cc33dd44","trust_state":"Unverified","updated_at":5,"last_message_at":20,
   "preview_kind":"voice","preview_out":true,"unread":0,"display_name":"Борис","alias":"Боря"},
  {"chat_id":"c3","contact_id":"inbox-ABCDEF12","trust_state":"PendingInbound","updated_at":30,"last_message_at":30,
   "preview":"привет","unread":1,"display_name":"","alias":""}])";

TEST_F(ChatsTest, TheListShowsNamesAndPreviewsAsTextInActivityOrder) {
  open_chats(kChats);
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-name]"), nlohmann::json({"Боря", "<b>Анна</b>", "Клуб <i>книг</i>"}));
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-preview]"),
            nlohmann::json({"Вы: 🎤 Голосовое сообщение", "<img src=x onerror=alert(1)>", "Группа"}));
  // Nothing from the core became markup.
  EXPECT_EQ(page("return document.querySelectorAll('.chats b, .chats i, .chats img').length;"), 0);
  EXPECT_EQ(column("[data-role=unread]"), nlohmann::json({"2"}));
  EXPECT_EQ(text("[data-role=request-count]"), "1");
  click("[data-filter=group]");
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-name]"), nlohmann::json({"Клуб <i>книг</i>"}));
  click("[data-filter=channel]");
  EXPECT_EQ(page("return document.querySelectorAll('[data-role=chat-row]').length;"), 0);
  EXPECT_EQ(text("[data-role=channels-soon] strong"), "Каналы скоро");
  click("[data-filter=all]");
  screenshot("chats-list");
}

TEST_F(ChatsTest, TwoTicksRunExactlyTwoRefreshPasses) {
  open_chats(kChats);
  ASSERT_TRUE(wait("document.querySelector('[data-role=request-count]')"));
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(200));
  size_t lists = calls_of("list_chats");
  size_t invites = calls_of("list_group_invites");
  page(std::string("const page = ") + kPageModules + "; page.events.ticked(); page.events.ticked(); return null;");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("list_group_invites") >= invites + 2; }, wait_limit_));
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(calls_of("list_chats"), lists + 2);
  EXPECT_EQ(calls_of("list_group_invites"), invites + 2);
}

TEST_F(ChatsTest, TheMessageSearchShowsItsHitsUnderTheRows) {
  core_.answer("search_messages", R"([{"chat_id":"c1","display_name":"x","snippet":"…встреча в <b>пять</b>…","timestamp":0}])");
  open_chats(kChats);
  type("[data-role=chat-search]", "в");
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(calls_of("search_messages"), 0u);
  EXPECT_EQ(page("return document.querySelector('[data-role=search-head]');"), nullptr);
  type("[data-role=chat-search]", "вс");
  ASSERT_TRUE(wait("document.querySelector('[data-role=hit-row]')"));
  EXPECT_EQ(last_args("search_messages"), nlohmann::json({{"query", "вс"}}));
  EXPECT_EQ(column("[data-role=hit-row] [data-role=chat-name]"), nlohmann::json({"<b>Анна</b>"}));
  EXPECT_EQ(column("[data-role=hit-row] [data-role=chat-preview]"), nlohmann::json({"…встреча в <b>пять</b>…"}));
  // The name filter left no personal row whose name lacks the text.
  EXPECT_EQ(column("[data-role=chat-row] [data-role=chat-name]"), nlohmann::json::array());
  screenshot("chats-search");
}

TEST_F(ChatsTest, ARequestIsDeclinedAfterTheDialogAndTheListReloads) {
  core_.answer("decline_contact", "null");
  open_chats(kChats);
  click("[data-action=requests]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=request]')"));
  EXPECT_EQ(text("[data-role=request] [data-role=sender]"), "Имя не указано · № abcdef");
  click("[data-role=request] [data-action=decline]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=decline-dialog]')"));
  EXPECT_EQ(text("[data-role=decline-dialog] h2"), "Отклонить запрос?");
  screenshot("chats-decline");
  click("[data-action=cancel-decline]");
  EXPECT_EQ(calls_of("decline_contact"), 0u);
  click("[data-role=request] [data-action=decline]");
  core_.answer("list_chats", R"([])");
  click("[data-action=confirm-decline]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=requests-empty]')"));
  EXPECT_EQ(last_args("decline_contact"), nlohmann::json({{"contactId", "c3"}}));
  EXPECT_EQ(page("return document.querySelector('[data-role=decline-dialog]');"), nullptr);
}

}  // namespace
}  // namespace app_lib::testing
