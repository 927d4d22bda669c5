// DesktopWindow: one real tavrin-messenger-desktop process as a person meets it, on an X server
// (Xvfb) and a session bus (dbus-run-session) of its own, with its state in a root of its own and
// the keyring switched off (TAVRIN_DISABLE_KEYRING), so that no window outside the page appears.
// It is driven only through its page: the program opens its private automation channel when
// TAVRIN_AUTOMATION=1 asks for it, and page() takes the steps of PageSteps over it; its file
// chooser is answered by typing into the real GTK dialog with xdotool on its X server; it is
// closed as a window manager's close button closes it. Single-threaded use.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/shell/testing/page_steps.h"
#include "child_process.h"

namespace journeys {

class RemotePage;

class DesktopWindow {
 public:
  // `dir` holds the home directory ("home"), the logs and, unless `state_root` names another,
  // the state root ("state"); `env` adds to (or overrides) the program's environment.
  DesktopWindow(std::string name, std::filesystem::path dir, Environment env = {},
                std::filesystem::path state_root = {});
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Starts the program (again, after close()) and waits until its page has loaded.
  bool open();
  // Closes the window as a window manager does when its close button is clicked, and waits
  // until the program has ended.
  bool close();
  // Ends the program at once (SIGKILL), as a crash or a power cut does: it writes nothing more.
  void kill();
  bool running();

  app_lib::testing::PageSteps& page() { return *steps_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& state_root() const { return state_root_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  // What the program has written on standard error (and output) so far, in all its runs.
  std::string log() const;

  // Answers the file chooser the page opened to pick a file: pastes `path` into its location
  // field and confirms once the field reads it, as a person does.
  bool choose_file(const std::filesystem::path& path);
  // Answers the chooser the page opened to save a file: replaces the name with `path` and
  // confirms once the field reads it.
  bool save_file(const std::filesystem::path& path);
  // Keeps a picture of the whole screen.
  bool screenshot(const std::filesystem::path& png);

  // Starts a window manager (openbox) on the window's X server, for the steps that need one;
  // true once it manages the display. Call after open().
  bool start_window_manager();
  // Iconifies the window as its frame's button does, or brings it back to the front; each waits
  // until the X server has done it. Both need the window manager.
  bool iconify();
  bool show();

  // Calls `name` of the program's command layer with `args` (a JSON object) as the page's own
  // scripts call it: for the rare step that no screen takes and a person does elsewhere (a
  // developer's command). The JSON of its answer, or its error text.
  base::Result<std::string, std::string> command(std::string_view name, std::string_view args,
                                                 std::chrono::milliseconds timeout);

 private:
  Environment tool_env() const;
  // The X ids of the dialogs shown over the main window.
  std::vector<std::string> shown_dialogs();
  // Waits for the chooser over the main window, focuses it, presses `keys` (every other try) to
  // reach its field, pastes `path` over what the field holds and confirms once it reads it.
  bool answer_chooser(const std::vector<std::string>& keys, const std::filesystem::path& path);

  std::string name_;
  std::filesystem::path dir_;
  std::filesystem::path state_root_;
  Environment extra_env_;
  std::unique_ptr<ChildProcess> x_server_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::string display_;      // ":N"
  std::string main_window_;  // the X id of the program's window, once shown
  std::unique_ptr<ChildProcess> program_;
  std::unique_ptr<RemotePage> remote_;
  std::unique_ptr<app_lib::testing::PageSteps> steps_;
};

}  // namespace journeys
