// The desktop shell: the window "main" with its web view, the page served from memory under
// the content security policy, the page bridge and the hand-off of page calls to the handler.
// Created, used and destroyed on the main thread (the GTK thread); GTK must be initialised.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_lib/shell/calls_in_flight.h"
#include "app_lib/shell/file_dialogs.h"
#include "app_lib/shell/page_call.h"
#include "app_lib/shell/shell_config.h"
#include "base/result.h"

namespace app_lib {

class Shell;

struct ShellOptions {
  ShellConfig config;
  std::filesystem::path web_data_dir;  // the web view's storage, created 0700
  // Where the shell keeps the page's interface choices (page_choices.h); empty: only in the
  // page's storage.
  std::filesystem::path page_choices_file;
  PageCallHandler handler;
  std::unique_ptr<FileDialogs> dialogs;
  // The set-up sequence, run once after the window exists and before it is shown.
  std::function<base::Result<void, std::string>(Shell&)> setup;
  // Told the path of every request the page makes for its own origin (main thread), if set.
  std::function<void(std::string_view path)> on_asset_request;
};

class Shell {
 public:
  // The window with its web view, the set-up sequence run and the page loading; an error when
  // the set-up fails.
  static base::Result<std::unique_ptr<Shell>, std::string> build(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The window with this label; only "main" exists. Null after it was closed.
  void* window(std::string_view label) const;  // GtkWindow*
  void* web_view() const;                      // WebKitWebView*, null after the window closed

  void show();
  void hide();
  // Shown, un-minimised and given the focus.
  void present();
  // Ends the event loop, so that the program exits with status 0.
  void quit();

  // The page calls handed to the handler and not answered yet, which the program lets finish
  // once the window has closed.
  const CallsInFlight& calls_in_flight() const;

  // Keeps `object` (the tray, the key grab) until the shell is destroyed, before the window.
  void keep_alive(std::shared_ptr<void> object);

  // Delivers an event to the page's listeners (payload: JSON text).
  void emit(std::string_view event, std::string_view payload_json);

  // Runs `body` as the body of an async function in the page and calls `done` on the main
  // thread with the JSON text of its awaited value (null for undefined) or the error text.
  void evaluate(std::string_view body, std::function<void(bool ok, std::string text)> done);

  // Runs the window system's event loop until the window "main" is closed or quit() is
  // called; then the tray and the key grab are released.
  void run();

 private:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
