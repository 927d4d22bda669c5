/*
 * Base for page tests: it starts a shell driver, either on scripted answers (start) or without the
 * scripted handler (start_real), and offers small steps that work by CSS selector. The steps go
 * through page(), which evaluates a script, records a failure if that does not succeed, and parses
 * the JSON result; waiting is done by wait() within wait_limit_. One of the start methods must run
 * first, because the driver does not exist before. Calls can be counted and read back only in
 * scripted runs, as only those pass through core_.
 */
#include "app_lib/shell/testing/page_test.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace app_lib::testing {

void PageTest::start() {
  driver_.emplace(DriverOptions{root_.path(), core_.handler()});
  ASSERT_TRUE(driver_->started()) << driver_->start_error();
}

// Script these before start(): the driver's constructor already loads the page, and a call without
// a scripted answer is left unhandled. A test can answer a command again afterwards, since the
// last answer wins.
void PageTest::script_open_profile() {
  core_.answer("app_status", kUnlocked);
  core_.answer("account_kind", R"("private")");
  core_.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
  core_.answer("swarm_status", R"({"state":"Connected","reachable":3,"total":3})");
  core_.answer("poll_events", "[]");
  core_.answer("list_chats", "[]");
  core_.answer("list_groups", "[]");
  core_.answer("list_group_invites", "[]");
}

void PageTest::start_real() {
  // Set before the driver builds the shell; the destructor removes it, so later tests in this
  // process do not inherit it.
  setenv("TAVRIN_DISABLE_KEYRING", "1", 1);
  driver_.emplace(DriverOptions{root_.path(), {}});
  ASSERT_TRUE(driver_->started()) << driver_->start_error();
}

void PageTest::open_real_profile(const std::string& password) {
  // The longer limit stays in force for the rest of the test.
  wait_limit_ = std::chrono::seconds(60);
  start_real();
  ASSERT_TRUE(on_screen("onboarding"));
  // The script returns the caught error as text, so a failed creation shows its reason in the
  // ASSERT_EQ below instead of a bare mismatch.
  auto made = page(R"(
    const phrase = await window.__TAVRIN__.invoke('generate_mnemonic', {});
    try {
      await window.__TAVRIN__.invoke('create_profile', {mnemonic: phrase, password: )" + js(password) + R"(, network: 'testnet', mode: null});
      return 'made';
    } catch (e) { return String(e); })");
  ASSERT_EQ(made, "made");
  page("location.reload(); return null;");
  ASSERT_TRUE(on_screen("ready"));
}

PageTest::~PageTest() { unsetenv("TAVRIN_DISABLE_KEYRING"); }

// A failed evaluation gives a default JsonValue after the failure is recorded, so the test keeps
// running.
JsonValue PageTest::page(std::string_view body) {
  auto value = driver_->eval(body, wait_limit_);
  EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
  return value ? JsonValue::parse(*value) : JsonValue();
}

std::string PageTest::js(std::string_view text) { return messenger_app::testing::json_quoted(text); }

bool PageTest::wait(std::string_view condition) { return driver_->wait_until(condition, wait_limit_); }

// The name goes into the selector unquoted, so it must be a plain CSS identifier: "ready" becomes
// [data-screen=ready].
bool PageTest::on_screen(std::string_view screen) {
  return wait("document.querySelector('[data-screen=" + std::string(screen) + "]')");
}

// The mark on `window` vanishes with the old document. Without it, the wait could be met by the
// old page, which may show the same screen until the reload takes effect.
bool PageTest::reloaded_on_screen(std::string_view screen) {
  page("window.beforeReload = true; location.reload(); return null;");
  return wait("window.beforeReload === undefined && document.querySelector('[data-screen=" +
              std::string(screen) + "]')");
}

// Waits first, then checks again in the script that clicks, because the page can change between
// the two evaluations. Only the second check records a failure.
void PageTest::click(std::string_view selector) {
  wait("(() => { const e = document.querySelector(" + js(selector) + "); return Boolean(e && !e.disabled); })()");
  EXPECT_EQ(page("const e = document.querySelector(" + js(selector) +
                 "); if (!e || e.disabled) return false; e.click(); return true;"),
            true)
      << selector;
}

// Does not wait for the element, and fires input but no change event.
void PageTest::type(std::string_view selector, std::string_view text) {
  EXPECT_EQ(page("const e = document.querySelector(" + js(selector) + "); if (!e) return false; e.value = " +
                 js(text) + "; e.dispatchEvent(new Event('input', {bubbles: true})); return true;"),
            true)
      << selector;
}

// Sends a key event through GTK rather than a scripted one, so the browser's own reaction to Enter
// takes place as well. Both focuses are needed: the element's within the page and the web view's
// within the window.
void PageTest::press_enter(std::string_view selector) {
  EXPECT_EQ(page("const e = document.querySelector(" + js(selector) + "); if (!e) return false; e.focus(); return true;"), true)
      << selector;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(driver_->shell().window("main")));
  ASSERT_NE(view, nullptr);
  gtk_widget_grab_focus(view);
  GdkDisplay* display = gtk_widget_get_display(view);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys, &count));
  // The lookup succeeded, so there is at least one entry; the first is enough. GLib allocated the
  // array, hence g_free.
  guint16 code = guint16(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Return;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // The key reaches the page through the web process: let it arrive.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(100));
}

// A missing element gives "", the same as an empty one.
std::string PageTest::text(std::string_view selector) {
  auto value = page("return document.querySelector(" + js(selector) + ")?.textContent ?? null;");
  return value.is_string() ? value.text() : "";
}

size_t PageTest::calls_of(const std::string& name) const {
  size_t n = 0;
  for (const auto& call : core_.calls()) n += call.name == name;
  return n;
}

// Searches a single copy of the calls from the end; gives JSON null if the command was not called.
JsonValue PageTest::last_args(const std::string& name) const {
  auto calls = core_.calls();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->name == name) return JsonValue::parse(it->args_json);
  return nullptr;
}

void PageTest::screenshot(const std::string& name) {
  screenshot_at(std::filesystem::path(TAVRIN_SCREENSHOT_DIR) / ("ui-" + name + ".png"));
}

void PageTest::screenshot_at(const std::filesystem::path& file) {
  // The condition is never met, so this is a fixed 150 ms in which the main loop can paint.
  driver_->pump_until([] { return false; }, std::chrono::milliseconds(150));
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Captures the top left of the whole display, not the web view alone. A directory that could not
  // be made shows up here, as the command then fails.
  EXPECT_EQ(std::system(("import -window root -crop 1320x860+0+0 '" + file.string() + "' 2>/dev/null").c_str()), 0);
}

}  // namespace app_lib::testing
