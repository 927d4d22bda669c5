// The frame's layout in the real window over a scripted core: the notices (rotation banners,
// the network-entry line, the chain checkpoint, the publish and registration notices) come and
// go without moving the rail or the section a person points at, the chats section fills the
// window's height with its composer on screen whatever the notices show, and under a window
// manager the "More" menu's items take the pointer's clicks meant for them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "app_lib/shell/testing/page_test.h"
#include "app_lib/shell/testing/window_manager.h"

namespace app_lib::testing {
namespace {

constexpr const char* kConnected = R"({"state":"Connected","reachable":3,"total":3})";
const std::string kFlagged =
    R"({"profile_exists":true,"unlocked":true,"password_protected":true,"platform":"linux",
        "identity_rotation_pending":true,"identity_keys_revoked":true,"identity_number_understated":true})";

class LayoutTest : public PageTest {
 protected:
  void open_frame(const std::string& chats = "[]") {
    script_open_profile();
    core_.answer("list_chats", chats);
    core_.answer("privacy_prefs", R"({"user":{},"effective":{},"forced":false})");
    core_.answer("get_cover_traffic", "false");
    core_.answer("relay_health", R"({"url":"https://relay.one","online":true})");
    core_.answer("open_chat", "null");
    core_.answer("mark_read", "false");
    start();
    ASSERT_TRUE(on_screen("ready"));
  }
  // The boxes (x, y, width, height) of the rail, its buttons and what `selector` picks.
  JsonValue boxes(std::string_view selector) {
    return page("const box = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); };"
                "return [...document.querySelectorAll('.rail, .rail > [data-section], .rail > .more, ' + " +
                js(selector) + ")].map(box);");
  }
  // Runs the frame's status refresh from the network panel, which stays open.
  void refresh_status() { click("[data-role=network-panel] .actions button"); }
  void apply_event(const std::string& event_json) {
    page(std::string("const page = ") + kPageModules + "; page.events.apply(" + event_json +
         ", Date.now()); page.events.ticked(); return null;");
  }
  // The pointer (xdotool) clicks the middle of the element the selector picks, on the screen.
  void pointer_click(std::string_view selector) {
    auto middle = page("const r = document.querySelector(" + js(selector) + ")?.getBoundingClientRect();"
                       "return r ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null;");
    ASSERT_EQ(middle.size(), 2u) << selector;
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(driver_->shell().window("main")));
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
    const std::string command = "xdotool mousemove --sync " + std::to_string(x + middle[0].number()) + " " +
                                std::to_string(y + middle[1].number()) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  struct Notice {
    const char* name;
    const char* shown;  // a condition that holds while the notice is shown
    std::function<void()> show, hide;
  };
  // Every notice the frame shows, each with the way the core makes it come and go.
  std::vector<Notice> notices() {
    return {
        {"rotation banners", "document.querySelectorAll('[data-banner]').length === 3",
         [this] { core_.answer("app_status", kFlagged); refresh_status(); },
         [this] { core_.answer("app_status", kUnlocked); refresh_status(); }},
        {"network entry", "document.querySelector('[data-role=entry-detail]').textContent !== ''",
         [this] { core_.answer("swarm_status", R"({"state":"SyncingRelayList","entry":{"height":0,"target":0}})"); refresh_status(); },
         [this] { core_.answer("swarm_status", kConnected); refresh_status(); }},
        {"chain checkpoint", "!document.querySelector('[data-role=checkpoint]').hidden",
         [this] {
           core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3,"checkpoint":{"state":"rejected","height":7,"target":9}})");
           refresh_status();
         },
         [this] { core_.answer("swarm_status", kConnected); refresh_status(); }},
        {"publish failure", "document.querySelector('[data-role=publish-notice]')",
         [this] { apply_event(R"({kind: 'publish', ok: false, detail: 'Server(503)', code: '', chat_id: ''})"); },
         [this] { apply_event(R"({kind: 'publish', ok: true, chat_id: ''})"); }},
        {"registration", "document.querySelector('[data-role=registration-notice]')",
         [this] { apply_event(R"({kind: 'reg', chat_id: 'confirm', ok: true, code: '', detail: 'name at 120'})"); },
         [this] { click("[data-action=dismiss-registration]"); }},
    };
  }
  // Shows and hides each notice in turn: the rail and what `selector` picks keep their boxes,
  // and `check` holds while the notice is shown.
  void each_notice_keeps(std::string_view selector, const std::function<void()>& check = {}) {
    click("[data-role=chip]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=network-panel]')"));
    const JsonValue before = boxes(selector);
    ASSERT_GT(before.size(), 4u);
    for (auto& n : notices()) {
      n.show();
      ASSERT_TRUE(wait(n.shown)) << n.name;
      EXPECT_EQ(boxes(selector), before) << n.name << " shown";
      if (check) check();
      n.hide();
      ASSERT_TRUE(wait(std::string("!(") + n.shown + ")")) << n.name;
      EXPECT_EQ(boxes(selector), before) << n.name << " gone";
    }
  }
};

TEST_F(LayoutTest, NoticesComingAndGoingLeaveTheRailAndTheSettingsListWhereTheyAre) {
  open_frame();
  click("[data-section=settings]");
  ASSERT_TRUE(wait("document.querySelectorAll('[data-link]').length > 5"));
  each_notice_keeps("[data-link]");
  // All of them at once still leave the list in its place, and a click lands on the row aimed at.
  const JsonValue before = boxes("[data-link]");
  core_.answer("app_status", kFlagged);
  core_.answer("swarm_status", R"({"state":"SyncingRelayList","entry":{"height":5,"target":10}})");
  apply_event(R"({kind: 'publish', ok: false, detail: 'Server(503)', code: '', chat_id: ''})");
  refresh_status();
  ASSERT_TRUE(wait("document.querySelectorAll('[data-banner]').length === 3 && document.querySelector('[data-role=entry-detail]').textContent !== ''"));
  EXPECT_EQ(boxes("[data-link]"), before);
  screenshot("layout-settings-notices");
  EXPECT_EQ(page("const r = document.querySelector('[data-link=privacy]').getBoundingClientRect();"
                 "return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('[data-link]')?.dataset.link ?? null;"),
            "privacy");
}

TEST_F(LayoutTest, TheChatsSectionFillsTheWindowAndItsComposerStaysOnScreenUnderNotices) {
  core_.answer("list_messages", "[]");
  open_frame(R"([{"chat_id":"c1","contact_id":"c1","trust_state":"Verified","updated_at":10,"last_message_at":10,
    "preview_kind":"text","preview_body":"привет","preview_out":false,"unread":0,"display_name":"Анна","alias":""}])");
  click("[data-role=chat-row][data-id=c1]");
  ASSERT_TRUE(wait("document.querySelector('[data-role=conversation][data-id=c1] [data-role=composer-field]')"));
  // The side pane and the conversation reach the window's bottom edge.
  auto bottoms = page("const b = (s) => Math.round(document.querySelector(s).getBoundingClientRect().bottom);"
                      "return [b('.chat-side'), b('.chat-main'), window.innerHeight];");
  EXPECT_EQ(bottoms[0], bottoms[2]);
  EXPECT_EQ(bottoms[1], bottoms[2]);
  screenshot("layout-chats");
  each_notice_keeps(".chat-side-head, [data-role=chat-row], .chat-main-head", [this] {
    EXPECT_EQ(page("const r = document.querySelector('[data-role=composer-field]').getBoundingClientRect();"
                   "return r.top >= 0 && r.bottom <= window.innerHeight;"),
              true);
  });
}

TEST_F(LayoutTest, UnderAWindowManagerTheMoreMenusGroupsItemOpensGroupsNotTheChipUnderIt) {
  WindowManager manager;
  ASSERT_TRUE(manager.started());
  core_.answer("list_groups", "[]");
  open_frame(R"([{"chat_id":"c1","contact_id":"c1","trust_state":"Verified","updated_at":10,"last_message_at":10,
    "preview_kind":"text","preview_body":"привет","preview_out":false,"unread":0,"display_name":"Анна","alias":""}])");
  ASSERT_TRUE(driver_->pump_until([] { return WindowManager::managing(); }, wait_limit_));
  ASSERT_TRUE(wait("document.querySelector('[data-filter=channel], .filters button:last-child')"));
  ASSERT_NO_FATAL_FAILURE(pointer_click("[data-action=more]"));
  ASSERT_TRUE(wait("document.querySelector('[data-role=more-menu] [data-section=groups]')"));
  ASSERT_NO_FATAL_FAILURE(pointer_click("[data-role=more-menu] [data-section=groups]"));
  const std::string shown = "document.querySelector('[data-role=section-host] > [data-section]')?.dataset.section ?? null";
  ASSERT_TRUE(wait("(" + shown + ") !== 'chats'"));
  EXPECT_EQ(page("return " + shown + ";"), "groups");
}

}  // namespace
}  // namespace app_lib::testing
