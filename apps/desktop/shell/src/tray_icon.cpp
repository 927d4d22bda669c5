#include "app_lib/shell/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "base/log.h"

namespace app_lib {

// One pixmap of the item's a(iiay): width, height, ARGB32 pixels in network byte order.
struct TrayPixmap {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
};

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

TrayPixmap pixmap_of(GdkPixbuf* source) {
  TrayPixmap out;
  if (!source) return out;
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
  if (!pixbuf) return out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(size_t(out.width) * size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const guchar* rgba = pixels + y * stride + x * 4;
      out.argb.insert(out.argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
  g_object_unref(pixbuf);
  return out;
}

GVariant* pixmaps_variant(const TrayPixmap& pixmap) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!pixmap.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

struct TrayIcon::Impl {
  TrayIconOptions options;
  TrayPixmap pixmap;
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0, owner_id = 0, watcher_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;

  ~Impl() {
    if (watcher_id) g_bus_unwatch_name(watcher_id);
    if (owner_id) g_bus_unown_name(owner_id);
    if (object_id) g_dbus_connection_unregister_object(bus, object_id);
    if (node) g_dbus_node_info_unref(node);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    // Answers still queued (the menu's reply to a "quit") reach the tray before the process ends.
    if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    if (bus) g_object_unref(bus);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate is the primary (left) click; the other buttons and the wheel do nothing.
    if (g_strcmp0(method, "Activate") == 0 && self->options.on_click) self->options.on_click();
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->options.id.c_str());
    if (name == "Title") return g_variant_new_string(self->options.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(self->options.icon_name.c_str());
    if (name == "IconPixmap") return pixmaps_variant(self->pixmap);
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant(TrayPixmap{}),
                           self->options.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(std::string(kTrayMenuPath).c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Every watcher that appears (also after a restart of the desktop's tray) learns of the item.
  static void on_watcher(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string watcher(kTrayWatcherName);
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", watcher.c_str(), "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }

  base::Result<void, std::string> build_menu() {
    menu_root = dbusmenu_menuitem_new();
    if (!menu_root) return base::fail(std::string("the tray menu cannot be made"));
    for (const auto& item : options.menu) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
      if (!entry) return base::fail("the tray menu item " + item.id + " cannot be made");
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      g_object_set_data_full(G_OBJECT(entry), "tavrin-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* entry, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tavrin-id"));
                         if (id && self->options.on_menu) self->options.on_menu(id);
                       }),
                       this);
      dbusmenu_menuitem_child_append(menu_root, entry);
      g_object_unref(entry);
    }
    std::string path(kTrayMenuPath);
    menu_server = dbusmenu_server_new(path.c_str());
    if (!menu_server) return base::fail(std::string("the tray menu cannot be exported"));
    dbusmenu_server_set_root(menu_server, menu_root);
    return base::ok();
  }

  void publish() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      base::diag("tray", std::string("no session bus, no tray icon: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      return;
    }
    node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    object_id = g_dbus_connection_register_object(bus, std::string(kTrayItemPath).c_str(),
                                                  g_dbus_node_info_lookup_interface(node, kItemInterface),
                                                  &vtable, this, nullptr, &error);
    if (!object_id) {
      base::diag("tray", std::string("the tray icon is not shown: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      return;
    }
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner_id = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, nullptr, nullptr, nullptr);
    watcher_id = g_bus_watch_name_on_connection(bus, std::string(kTrayWatcherName).c_str(),
                                                G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr,
                                                this, nullptr);
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

const std::string& TrayIcon::bus_name() const { return impl_->bus_name; }

base::Result<std::unique_ptr<TrayIcon>, std::string> TrayIcon::build(TrayIconOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->pixmap = pixmap_of(static_cast<GdkPixbuf*>(options.image));
  impl->options = std::move(options);
  impl->options.image = nullptr;
  TRY(impl->build_menu());
  impl->publish();
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace app_lib
