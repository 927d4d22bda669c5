/*
 * Shows GTK's native open and save dialogs for the page and answers in JSON: a path, an array of
 * paths or null. The dialog runs asynchronously: show returns at once, and the response handler
 * builds the answer and passes it to the caller's callback. A wrapper around any such dialog
 * provider records the picked paths in the application state before the answer goes on.
 */
#include "app_lib/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "app_lib/app_state.h"
#include "json/members.h"
#include "json/writer.h"

namespace app_lib {
namespace {

// What one open dialog needs until its response: created by show, owned by the signal's data
// pointer in between, and freed by on_response.
struct Pending {
  GtkFileChooserNative* chooser;
  bool multiple;
  std::function<void(std::string)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // The list and its strings belong to the caller: each name is copied before it is freed,
      // then the list itself.
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // Gives up the reference from gtk_file_chooser_native_new, which show kept so that the dialog
  // stays alive while it is open.
  g_object_unref(pending->chooser);
  wire_json::Writer answer;
  // The shape follows the request, not the number of files: with multiple, one pick gives
  // ["/a/b.txt"], otherwise "/a/b.txt". A cancelled dialog gives null in both modes.
  if (pending->multiple && response == GTK_RESPONSE_ACCEPT) {
    answer.begin_array();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i) answer.comma();
      answer.string(paths[i]);
    }
    answer.end_array();
  } else if (!paths.empty()) {
    answer.string(paths.front());
  } else {
    answer.null();
  }
  pending->done(answer.take());
}

// The filters of the page's options, each [{"name", "extensions"}] entry that has a list of
// extensions; other entries and members are ignored.
void add_filters(GtkFileChooser* files, std::string_view filters_json) {
  auto filters = wire_json::array_elements(filters_json);
  if (!filters) return;
  for (std::string_view entry : *filters) {
    auto f = wire_json::Members::of(entry);
    auto extensions_json = f ? f->find("extensions") : std::nullopt;
    auto extensions = extensions_json ? wire_json::array_elements(*extensions_json) : std::nullopt;
    // Past this check f is known to hold a value, since extensions can only come from it. An entry
    // without a name still becomes a filter.
    if (!extensions) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = f->string("name")) gtk_file_filter_set_name(filter, name->c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png". Elements that are not
    // strings are skipped.
    for (std::string_view e : *extensions)
      if (auto extension = wire_json::string_value(e))
        gtk_file_filter_add_pattern(filter, ("*." + *extension).c_str());
    gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
  }
}

class NativeFileDialogs : public FileDialogs {
 public:
  void show(const DialogRequest& request, void* parent,
            std::function<void(std::string)> done) override {
    // Malformed options open no dialog: the callback gets null at once, before show returns, just
    // as if the user had cancelled.
    if (!wire_json::well_formed(request.options_json)) return done("null");
    const auto options =
        wire_json::Members::of(request.options_json).value_or(wire_json::Members());
    auto text = [&](const char* key) { return options.string(key).value_or(std::string()); };
    bool save = request.mode == DialogRequest::Mode::Save;
    // Several files can be picked only when opening; a save request ignores "multiple".
    bool multiple = !save && options.is_true("multiple");
    std::string title = text("title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);

    std::filesystem::path start = text("defaultPath");
    std::error_code ec;
    // An existing directory is opened as it is. Otherwise the path names a file: for "/docs/a.txt"
    // a save starts in "/docs", if that exists, with "a.txt" filled in, while an open selects the
    // file. The error_code keeps an unreadable path from throwing.
    if (!start.empty() && std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(files, start.c_str());
    } else if (!start.empty()) {
      if (start.has_parent_path() && std::filesystem::is_directory(start.parent_path(), ec))
        gtk_file_chooser_set_current_folder(files, start.parent_path().c_str());
      if (save) {
        gtk_file_chooser_set_current_name(files, start.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(files, start.c_str());
      }
    }
    if (auto filters = options.find("filters")) add_filters(files, *filters);
    auto* pending = new Pending{chooser, multiple, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

// Passes requests to the inner dialogs unchanged and notes the paths in their answers, kept apart
// by open and save.
class RememberingDialogs : public FileDialogs {
 public:
  RememberingDialogs(std::unique_ptr<FileDialogs> inner, AppHandle app)
      : inner_(std::move(inner)), app_(std::move(app)) {}
  void show(const DialogRequest& request, void* parent,
            std::function<void(std::string)> done) override {
    auto dialog = request.mode == DialogRequest::Mode::Open ? PickedFiles::Dialog::Open
                                                             : PickedFiles::Dialog::Save;
    // The callback takes its own copy of the handle, not this object, because the answer can
    // arrive long after show has returned.
    inner_->show(request, parent, [app = app_, dialog, done = std::move(done)](std::string answer) {
      if (auto state = app.try_state<AppState>()) {
        auto note = [&](std::string_view json) {
          if (auto path = wire_json::string_value(json)) state->picked_files().remember(dialog, *path);
        };
        // An array is noted path by path, anything else as a single string; null is neither, so a
        // cancelled dialog records nothing.
        if (auto paths = wire_json::array_elements(answer)) {
          for (std::string_view path : *paths) note(path);
        } else {
          note(answer);
        }
      }
      // Comes last: the elements above are views into answer, and the paths must be on record
      // before the page can use them.
      done(std::move(answer));
    });
  }

 private:
  std::unique_ptr<FileDialogs> inner_;
  AppHandle app_;
};

}  // namespace

std::unique_ptr<FileDialogs> native_file_dialogs() { return std::make_unique<NativeFileDialogs>(); }

std::unique_ptr<FileDialogs> remembering_picks(std::unique_ptr<FileDialogs> dialogs, AppHandle app) {
  return std::make_unique<RememberingDialogs>(std::move(dialogs), std::move(app));
}

}  // namespace app_lib
