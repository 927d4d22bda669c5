#include "app_lib/shell/window_geometry.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include "json/members.h"

namespace app_lib {
namespace {

// The member `key` when it is an integer that T holds.
template <class T>
std::optional<T> integer_in_range(const wire_json::Members& object, const char* key) {
  auto value = object.integer(key);
  if (!value || *value < int64_t(std::numeric_limits<T>::min()) ||
      *value > int64_t(std::numeric_limits<T>::max()))
    return std::nullopt;
  return T(*value);
}

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

struct Writer {
  std::filesystem::path file;
};

// The size written is the content area's, the kind of size a restore sets: the outer size
// that a window manager's frame adds to would make the window grow by its frame on every start.
// The position is the outer frame's, which is where a move puts it.
void write_geometry(GtkWindow* window, const std::filesystem::path& file) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0) return;
  int scale = scale_of(window);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << saved_geometry_text(uint32_t(width * scale), uint32_t(height * scale), frame.x * scale,
                             frame.y * scale);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  write_geometry(GTK_WINDOW(widget), static_cast<Writer*>(data)->file);
  return FALSE;
}

// The first placement is written when the window is shown: a window shown at its default
// place and size without a window manager may see no configure event at all.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  write_geometry(GTK_WINDOW(widget), static_cast<Writer*>(data)->file);
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  write_geometry(GTK_WINDOW(widget), static_cast<Writer*>(data)->file);
  return FALSE;  // the window closes
}

}  // namespace

SavedGeometry parse_saved_geometry(std::string_view text) {
  auto members = wire_json::Members::of(text);
  SavedGeometry out;
  if (!members) return out;
  auto w = integer_in_range<uint32_t>(*members, "w"), h = integer_in_range<uint32_t>(*members, "h");
  if (w && h && *w >= kSmallestRestoredSide && *h >= kSmallestRestoredSide)
    out.size = SavedGeometry::Size{*w, *h};
  auto x = integer_in_range<int32_t>(*members, "x"), y = integer_in_range<int32_t>(*members, "y");
  if (x && y) out.position = SavedGeometry::Position{*x, *y};
  return out;
}

std::string saved_geometry_text(uint32_t width, uint32_t height, int32_t x, int32_t y) {
  return "{\"h\":" + std::to_string(height) + ",\"w\":" + std::to_string(width) +
         ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

void restore_window_geometry(void* window, const std::filesystem::path& file) {
  if (!window) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return;
  SavedGeometry saved = parse_saved_geometry(text);
  auto* gtk_window = GTK_WINDOW(window);
  int scale = scale_of(gtk_window);
  // X11 refuses sides beyond 32767; a larger saved side is the largest the display takes.
  auto logical = [scale](uint32_t side) { return int(std::min<uint32_t>(side / scale, G_MAXSHORT)); };
  if (saved.size) gtk_window_resize(gtk_window, logical(saved.size->width), logical(saved.size->height));
  if (saved.position) gtk_window_move(gtk_window, saved.position->x / scale, saved.position->y / scale);
}

void save_window_geometry_on_change(void* window, const std::filesystem::path& file) {
  if (!window) return;
  auto* writer = new Writer{file};
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), writer);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), writer);
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), writer,
                        [](gpointer data, GClosure*) { delete static_cast<Writer*>(data); },
                        GConnectFlags(0));
}

}  // namespace app_lib
