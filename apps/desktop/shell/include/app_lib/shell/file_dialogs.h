// The native open and save dialogs that the page reaches through its bridge. The shell owns
// one facility; tests put a scripted one in its place. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace app_lib {

struct DialogRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  // The page's options as JSON: "title", "defaultPath", "filters" ([{"name", "extensions"}]),
  // "multiple" (open only). Unknown members are ignored.
  std::string options_json = "{}";
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows the dialog over `parent` (the GtkWindow of the shell) and later calls `done` on the
  // main thread with the JSON answer: null when cancelled or failed, the chosen path as a
  // text, or a list of paths when several may be chosen.
  virtual void show(const DialogRequest& request, void* parent,
                    std::function<void(std::string answer_json)> done) = 0;
};

// GtkFileChooserNative: the portal's dialog where the desktop offers one, GTK's otherwise.
std::unique_ptr<FileDialogs> native_file_dialogs();

}  // namespace app_lib
