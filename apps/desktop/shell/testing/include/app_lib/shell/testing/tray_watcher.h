// A StatusNotifierWatcher for tests: it owns "org.kde.StatusNotifierWatcher" on the session
// bus, records the items that register, and clicks an item or chooses an item's menu entry as a
// desktop tray would. It runs on a thread and a bus connection of its own, so the item under
// test may live in the test's own process (whose main loop the test keeps running) or in
// another process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib::testing {

class TrayWatcher {
 public:
  // Waits until the watcher name is owned; check started().
  TrayWatcher();
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  bool started() const;
  // The bus names that registered, in order.
  std::vector<std::string> items() const;

  // Each call runs on the watcher's thread; `wait` is called repeatedly until the answer is
  // there (the test's main-loop pump, or a sleep), at most `timeout` long.
  using Wait = std::function<void()>;
  // A string property of the item, or the text of its (sa(iiay)ss) tool tip's title.
  base::Result<std::string, std::string> item_text(const std::string& item, const std::string& property,
                                                   const Wait& wait);
  // Width, height and byte count of the first icon pixmap.
  base::Result<std::vector<int>, std::string> icon_pixmap(const std::string& item, const Wait& wait);
  // Calls the item's Activate (the left click).
  base::Result<void, std::string> activate(const std::string& item, const Wait& wait);
  // The labels of the item's menu entries, in order.
  base::Result<std::vector<std::string>, std::string> menu_labels(const std::string& item, const Wait& wait);
  // Sends "clicked" to the menu entry with this label.
  base::Result<void, std::string> choose(const std::string& item, const std::string& label,
                                         const Wait& wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib::testing
