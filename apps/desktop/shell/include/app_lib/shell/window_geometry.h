// The window's saved place and size: the file "window.json" in the state root, read once at
// start and rewritten on every resize, move and close request of the window "main". Main
// thread; every failure is silent (a file that cannot be used restores what it can).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

// The smallest width and height that a restore applies.
inline constexpr uint32_t kSmallestRestoredSide = 320;

struct SavedGeometry {
  struct Size {
    uint32_t width, height;
    bool operator==(const Size&) const = default;
  };
  struct Position {
    int32_t x, y;
    bool operator==(const Position&) const = default;
  };
  std::optional<Size> size;          // both sides integers of at least 320
  std::optional<Position> position;  // both coordinates integers in the 32-bit range
  bool operator==(const SavedGeometry&) const = default;
};

// What `text` lets a restore apply. Only JSON integers count (1000.0 does not); members are
// optional and their order does not matter; anything else in the text is ignored.
SavedGeometry parse_saved_geometry(std::string_view text);

// The file's form: compact, keys in the order h, w, x, y.
std::string saved_geometry_text(uint32_t width, uint32_t height, int32_t x, int32_t y);

// Applies the saved geometry of `file` to `window` (GtkWindow*): the size to the content area,
// the position to the outer frame, both in physical pixels.
void restore_window_geometry(void* window, const std::filesystem::path& file);

// Writes the window's content size and outer position to `file` for each resize, move and
// close request, as long as the window lives.
void save_window_geometry_on_change(void* window, const std::filesystem::path& file);

}  // namespace app_lib
