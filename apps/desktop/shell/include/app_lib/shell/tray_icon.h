// The tray icon: a StatusNotifierItem of our own on the session bus, with its menu exported
// through libdbusmenu. The desktop's tray (a StatusNotifierWatcher) shows it whenever one is
// on the bus, also one that starts later; with none the icon simply is not shown. Created,
// used and destroyed on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib {

inline constexpr std::string_view kTrayWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kTrayItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kTrayMenuPath = "/MenuBar";

struct TrayMenuItem {
  std::string id;  // handed to on_menu
  std::string text;
};

struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::string icon_name;               // the icon theme's name for the image; empty: none
  void* image = nullptr;               // GdkPixbuf*, borrowed; null: no image
  std::function<void()> on_click;      // the left button released over the icon
  std::function<void(std::string_view item_id)> on_menu;
};

class TrayIcon {
 public:
  // The icon on the bus; an error only when its menu cannot be made. No session bus or no
  // watcher is not an error.
  static base::Result<std::unique_ptr<TrayIcon>, std::string> build(TrayIconOptions options);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The bus name under which the item is registered with watchers.
  const std::string& bus_name() const;

 private:
  struct Impl;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
