// The native open and save dialogs that the page reaches through its bridge, and the note of
// what they answered that lets commands take only paths the person picked. The shell owns one
// facility; tests put a scripted one in its place. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app_lib/app_handle.h"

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

// `dialogs` that also note every path they answer in the session's PickedFiles (of the
// AppState that `app` manages by then), by the kind of dialog that answered it.
std::unique_ptr<FileDialogs> remembering_picks(std::unique_ptr<FileDialogs> dialogs, AppHandle app);

}  // namespace app_lib
