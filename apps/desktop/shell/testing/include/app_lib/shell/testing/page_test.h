// PageTest: a GoogleTest fixture over the real window and a scripted core, with the steps a
// person takes on the page (click, type, read a text) and the calls the core saw. Main thread
// only; run under scripts/headless-session.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/shell/testing/shell_driver.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {

using messenger_app::testing::JsonValue;

// What app_status answers for an unlocked, password-protected profile.
inline constexpr const char* kUnlocked =
    R"({"profile_exists":true,"unlocked":true,"password_protected":true,"platform":"linux"})";

// The running page's modules, as the harness reaches them.
inline constexpr const char* kPageModules =
    "(await import(document.querySelector('script[type=module]').src)).default";

class PageTest : public ::testing::Test {
 protected:
  void start();
  // Scripts an unlocked Tavrin profile on a connected network with no chats, groups, invites
  // or events; a test answers what its screen needs on top, then calls start().
  void script_open_profile();
  // The program's own commands instead of the scripted core, the keyring switched off.
  void start_real();
  // On the program's own core: a password-protected profile made and left open on the page.
  void open_real_profile(const std::string& password);
  ~PageTest() override;

  // The JSON value of an async function body run in the page (null after a failure or when it
  // has not answered within the wait limit).
  JsonValue page(std::string_view body);
  static std::string js(std::string_view text);
  bool wait(std::string_view condition);
  bool on_screen(std::string_view screen);
  // Loads the page again and waits for `screen` on the new page: the old page, which may show
  // the same screen, is marked so that it is not taken for the new one.
  bool reloaded_on_screen(std::string_view screen);
  // Clicks the element once it is there and enabled (within the wait limit).
  void click(std::string_view selector);
  // Types into a field as a person would: the value set, then its input event.
  void type(std::string_view selector, std::string_view text);
  // Focuses the element and presses Enter on the keyboard: a real key event through the
  // window, as a person's key reaches the page (not an event made in the page).
  void press_enter(std::string_view selector);
  std::string text(std::string_view selector);
  size_t calls_of(const std::string& name) const;
  JsonValue last_args(const std::string& name) const;
  // Lets the page draw, then keeps a screenshot as ui-<name>.png in the build directory.
  void screenshot(const std::string& name);
  // The same screenshot kept as `file` (its directory made when missing).
  void screenshot_at(const std::filesystem::path& file);

  messenger_app::testing::TempDir root_;
  ScriptedCore core_;
  std::optional<ShellDriver> driver_;
  // How long a wait, a page call or a click waits. Key derivations of the real core and a page
  // on a machine that runs every test at once are slow; waits end as soon as the page is there.
  std::chrono::milliseconds wait_limit_ = std::chrono::seconds(20);
};

}  // namespace app_lib::testing
