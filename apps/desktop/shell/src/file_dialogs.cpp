#include "app_lib/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <nlohmann/json.hpp>

namespace app_lib {
namespace {

struct Pending {
  GtkFileChooserNative* chooser;
  bool multiple;
  std::function<void(std::string)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  g_object_unref(pending->chooser);
  pending->done(answer.dump());
}

class NativeFileDialogs : public FileDialogs {
 public:
  void show(const DialogRequest& request, void* parent,
            std::function<void(std::string)> done) override {
    nlohmann::json options;
    try {
      options = nlohmann::json::parse(request.options_json);
    } catch (const nlohmann::json::exception&) {
      return done("null");
    }
    if (!options.is_object()) options = nlohmann::json::object();
    auto text = [&](const char* key) {
      auto it = options.find(key);
      return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    bool save = request.mode == DialogRequest::Mode::Save;
    bool multiple = !save && options.value("multiple", false) == true;
    std::string title = text("title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);

    std::filesystem::path start = text("defaultPath");
    std::error_code ec;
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
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string())
          gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        for (const auto& e : f["extensions"])
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
      }
    }
    auto* pending = new Pending{chooser, multiple, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::unique_ptr<FileDialogs> native_file_dialogs() { return std::make_unique<NativeFileDialogs>(); }

}  // namespace app_lib
