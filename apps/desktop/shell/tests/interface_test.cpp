// The interface's foundation in the real window, over a scripted core: theme and language at
// load, and the event loop's desktop notifications and what they show.
#include <gtest/gtest.h>
#include <gtk/gtk.h>


#include "app_lib/shell/testing/shell_driver.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {
namespace {

using messenger_app::testing::JsonValue;
using messenger_app::testing::TempDir;

class InterfaceTest : public ::testing::Test {
 protected:
  void start() {
    driver_.emplace(DriverOptions{root_.path(), core_.handler()});
    ASSERT_TRUE(driver_->started()) << driver_->start_error();
  }
  std::string page(std::string_view body) {
    auto value = driver_->eval(body);
    EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
    return value ? *value : "";
  }
  // Stores `key` = `value` in the page's storage and loads the page again.
  void reload_with(std::string_view key, std::string_view value) {
    page("localStorage.setItem(" + JsonValue(std::string(key)).dump() + ", " +
         JsonValue(std::string(value)).dump() + "); location.reload(); return null;");
    ASSERT_TRUE(driver_->wait_until("document.readyState === 'complete' && window.__TAVRIN__ && "
                                    "performance.getEntriesByType('navigation')[0].type === 'reload'"));
  }
  size_t calls_of(const std::string& name) const {
    size_t n = 0;
    for (const auto& call : core_.calls()) n += call.name == name;
    return n;
  }

  TempDir root_;
  ScriptedCore core_;
  std::optional<ShellDriver> driver_;
};

TEST_F(InterfaceTest, AStoredLightThemeStillGivesADarkPage) {
  start();
  reload_with("tavrin-theme", "light");
  EXPECT_EQ(page("return document.documentElement.dataset.theme;"), "\"dark\"");
  EXPECT_EQ(page("return localStorage.getItem('tavrin-theme');"), "\"light\"");
  EXPECT_EQ(page("return getComputedStyle(document.body).backgroundColor;"), "\"rgb(7, 11, 22)\"");
}

TEST_F(InterfaceTest, AStoredLanguageIsUsedOnlyWhenItShips) {
  start();
  EXPECT_EQ(page("return [document.documentElement.lang, document.documentElement.dir];"),
            R"(["ru","ltr"])");
  reload_with("tavrin-lang", "en");
  EXPECT_TRUE(driver_->wait_until("document.documentElement.lang === 'en'"));
  reload_with("tavrin-lang", "de");
  EXPECT_TRUE(driver_->wait_until("document.documentElement.lang === 'ru'"));
}

TEST_F(InterfaceTest, ANewMessageNotifiesOnlyWhileTheWindowLacksTheFocus) {
  core_.answer("app_status", R"({"unlocked": true, "profile_exists": true})");
  core_.answer("poll_events", R"([{"kind":"sync","chat_id":"c1","detail":"","count":1,"ok":true,
                                   "code":"","size":0,"limit":0,"wait":null}])");
  core_.answer("privacy_prefs", R"({"user":{},"effective":{"notif_content":false}})");
  core_.answer("notify", "null");
  start();
  // The shown window has the focus when the page's first poll brings the message.
  ASSERT_EQ(page("return document.hasFocus();"), "true");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("poll_events") >= 1; }, 5s));
  driver_->pump_until([] { return false; }, 200ms);
  EXPECT_EQ(calls_of("notify"), 0u);

  // Another window takes the focus: the next new message is announced, generically.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(driver_->wait_until("!document.hasFocus()")) << "the focus never left the window";
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("notify") >= 1; }, 5s));
  for (const auto& call : core_.calls()) {
    if (call.name != "notify") continue;
    EXPECT_EQ(JsonValue::parse(call.args_json),
              JsonValue({{"title", "Tavrin"}, {"body", "Новое сообщение"}}));
  }
  gtk_widget_destroy(other);
}

// The fetch cycle reports the mail of every chat as one sync of "all": with the contents
// allowed, its notification names the chat that got the message and shows its text.
TEST_F(InterfaceTest, ANotificationOfTheFetchCycleShowsTheSenderAndTheMessageWhenAllowed) {
  core_.answer("app_status", R"({"unlocked": true, "profile_exists": true})");
  core_.answer("privacy_prefs", R"({"user":{"notif_content":true},"effective":{"notif_content":true}})");
  core_.answer("list_chats", R"([
    {"chat_id":"c1","contact_id":"c1","trust_state":"Verified","updated_at":10,"last_message_at":10,"unread":0,
     "preview_kind":"text","preview_body":"старое","display_name":"Борис","alias":""},
    {"chat_id":"c2","contact_id":"c2","trust_state":"Verified","updated_at":50,"last_message_at":50,"unread":1,
     "preview_kind":"text","preview_body":"Привет из сети","display_name":"Анна","alias":""}])");
  core_.answer("poll_events", "[]");
  core_.answer("notify", "null");
  start();
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(driver_->wait_until("!document.hasFocus()")) << "the focus never left the window";
  // The preferences are read before the mail arrives.
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("privacy_prefs") >= 1; }, 5s));
  driver_->pump_until([] { return false; }, 300ms);
  core_.answer("poll_events", R"([{"kind":"sync","chat_id":"all","detail":"","count":1,"ok":true,
                                   "code":"","size":0,"limit":0,"wait":null}])");
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("notify") >= 1; }, 10s));
  core_.answer("poll_events", "[]");
  JsonValue shown;
  for (const auto& call : core_.calls())
    if (call.name == "notify") shown = JsonValue::parse(call.args_json);
  EXPECT_EQ(shown, JsonValue({{"title", "Анна"}, {"body", "Привет из сети"}}));
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace app_lib::testing
