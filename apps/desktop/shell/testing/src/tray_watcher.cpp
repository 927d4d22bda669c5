/*
 * Plays the desktop's side of the tray protocol for a test. A thread with its own GLib context and
 * bus connection publishes the watcher object, takes the name and records items as they register.
 * Each query or click is packed into a function, queued on that thread by on_thread(), and carried
 * out there with blocking D-Bus calls while the caller keeps calling `wait`. This split is what
 * lets an item in the test's own process answer: its main loop goes on running during the call.
 * Construct, check started(), then make calls; the destructor stops the loop and joins the thread.
 */
#include "app_lib/shell/testing/tray_watcher.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace app_lib::testing {
namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description, so on_call and on_get are reached only for
// the methods and properties named here.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Takes ownership of the error and frees it, so the message is copied out first.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Shared by the test's thread and the watcher's. The constructor makes context and loop before the
// thread starts, and the thread sets bus before it reports owned or failed under the mutex, so the
// pointers are settled once the constructor has seen either flag.
struct TrayWatcher::Impl {
  mutable std::mutex mutex;  // guards items, owned, failed
  std::condition_variable changed;
  std::vector<std::string> items;
  bool owned = false, failed = false;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;  // the watcher thread's own connection
  std::thread thread;

  // Runs on the watcher's thread, hence the lock.
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*,
                      const char* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      std::lock_guard lock(self->mutex);
      // An item may register with a bus name or with an object path only. A path says nothing
      // about who owns it, so the caller's unique name is kept instead: "/Item" sent by ":1.42" is
      // recorded as ":1.42".
      self->items.push_back(service && service[0] != '/' ? service : sender);
      self->changed.notify_all();
    }
    // Neither method has an out argument, so an empty reply fits both. Without a reply the item's
    // call would wait until it times out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Apart from the version, the only property is whether a host is registered. Saying yes tells
  // items that a tray is there to show them.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError**, gpointer) {
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_boolean(TRUE);
  }

  void body() {
    // Must come before the connection, the object and the name are set up: GDBus delivers their
    // callbacks to the context that is the thread's default at that time, and this is the one the
    // loop below runs.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // The address is used to open a private connection. The shared session connection belongs to
    // the whole process, including an item under test that lives in it.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kWatcherXml, nullptr) : nullptr;
    guint owner = 0;
    if (node) {
      static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
      // Registered before the name is requested, so whoever sees the name appear finds the object
      // already in place.
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            std::lock_guard lock(self->mutex);
            self->owned = true;
            self->changed.notify_all();
          },
          [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            std::lock_guard lock(self->mutex);
            self->failed = true;
            self->changed.notify_all();
          },
          this, nullptr);
    } else {
      std::lock_guard lock(mutex);
      failed = true;
      changed.notify_all();
      if (error) g_error_free(error);
    }
    // Runs after a failed setup too, since the destructor ends the thread by a quit that this loop
    // has to carry out.
    g_main_loop_run(loop);
    // Undone in reverse: the name is given up while the connection is still open, and the context
    // is popped last. An owner id of 0 means no name was requested.
    if (owner) g_bus_unown_name(owner);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }

  // Runs `work` on the watcher's thread and waits for its answer while calling `wait`.
  template <class T>
  base::Result<T, std::string> on_thread(std::function<base::Result<T, std::string>(GDBusConnection*)> work,
                                         const Wait& wait) {
    // Held by both sides, because the caller may time out and return while the work is still
    // running. For the same reason the functions passed in capture their strings by value.
    struct Shared {
      std::mutex mutex;
      std::optional<base::Result<T, std::string>> answer;
      std::function<base::Result<T, std::string>(GDBusConnection*)> work;
      GDBusConnection* bus;
    };
    auto shared = std::make_shared<Shared>();
    shared->work = std::move(work);
    shared->bus = bus;
    // GLib passes a plain pointer, so the shared_ptr is itself put on the heap; the destroy
    // callback deletes it once the source is done.
    auto* held = new std::shared_ptr<Shared>(shared);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& s = *static_cast<std::shared_ptr<Shared>*>(data);
          // Done before the lock is taken. The caller takes the same mutex on each round, so
          // holding it during the work would keep the caller from calling `wait`, and an item
          // served by the caller's main loop could then never answer.
          auto answer = s->work(s->bus);
          std::lock_guard lock(s->mutex);
          s->answer.emplace(std::move(answer));
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
    // Generous: a machine that runs every test at once answers late; a met wait returns at once.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->answer) return std::move(*shared->answer);
      }
      // Checked only between calls of `wait`, so `wait` must return promptly. The answer is looked
      // at first, so one that is there wins over a passed deadline.
      if (std::chrono::steady_clock::now() > deadline) return base::fail(std::string("timed out"));
      wait();
    }
  }

  // Blocks the watcher's thread until the item replies. The 25000 ms limit is shorter than the 30
  // s in on_thread(), so one silent call is reported with the bus's own error. On success the
  // caller owns the reply and must unref it.
  static base::Result<GVariant*, std::string> call(GDBusConnection* bus, const std::string& item,
                                                   const char* path, const char* interface,
                                                   const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), path, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 25000, nullptr,
                                                  &error);
    if (!reply) return base::fail(take_error(error));
    return reply;
  }

  // Get returns the value boxed as "(v)". Unpacking takes a reference of its own, so the reply can
  // be released and the caller unrefs only the value.
  static base::Result<GVariant*, std::string> property(GDBusConnection* bus, const std::string& item,
                                                       const std::string& name) {
    GVariant* reply = TRY(call(bus, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str())));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // The menu's entries as (id, label), in order.
  static base::Result<std::vector<std::pair<int, std::string>>, std::string> menu(
      GDBusConnection* bus, const std::string& item) {
    // The path is copied into a string before its variant is released.
    GVariant* path_value = TRY(property(bus, item, "Menu"));
    std::string path = g_variant_get_string(path_value, nullptr);
    g_variant_unref(path_value);
    const char* none[] = {nullptr};
    // Asks for the tree below entry 0, the root, to any depth (-1) and with all properties, which
    // the empty name list means.
    GVariant* reply = TRY(call(bus, item, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, none)));
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    // The layout is (id, properties, children), so index 2 holds the children. Only the root's
    // direct entries are listed; submenus are not entered.
    GVariant* children = g_variant_get_child_value(layout, 2);
    std::vector<std::pair<int, std::string>> out;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child comes boxed in a variant and must be opened before its fields can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      // Stays "" when the entry has no label, as with a separator, so such entries keep their
      // place in the list. A label that is found points into props, so it is copied by
      // emplace_back before props is released.
      const char* label = "";
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }
};

// Waits on the flags, not on the signal alone, so a thread that finishes its setup before this
// line is not missed. After 30 s with neither flag set it gives up, and started() is false.
TrayWatcher::TrayWatcher() : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([this] { impl_->body(); });
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, 30s, [this] { return impl_->owned || impl_->failed; });
}

// The quit is queued on the context instead of being called directly: a quit before
// g_main_loop_run() begins would be lost, and join() would then wait forever. Loop and context are
// released only after the join, as the thread uses them to its end.
TrayWatcher::~TrayWatcher() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool TrayWatcher::started() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

// Returns a copy, since the watcher's thread may add an item at any time.
std::vector<std::string> TrayWatcher::items() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->items;
}

// A property of another type gives an empty text and no error; an object path, for example, is not
// a string here.
base::Result<std::string, std::string> TrayWatcher::item_text(const std::string& item,
                                                              const std::string& name, const Wait& wait) {
  return impl_->on_thread<std::string>(
      [item, name](GDBusConnection* bus) -> base::Result<std::string, std::string> {
        GVariant* value = TRY(Impl::property(bus, item, name));
        std::string text;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          text = g_variant_get_string(value, nullptr);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
          // In (sa(iiay)ss) the fields are icon name, pixmaps, title and description, so index 2
          // is the title.
          GVariant* title = g_variant_get_child_value(value, 2);
          text = g_variant_get_string(title, nullptr);
          g_variant_unref(title);
        }
        g_variant_unref(value);
        return text;
      },
      wait);
}

// An item without pixmaps gives an empty vector, not an error, so check the size before reading. A
// 24 by 24 icon with four bytes per pixel gives {24, 24, 2304}.
base::Result<std::vector<int>, std::string> TrayWatcher::icon_pixmap(const std::string& item,
                                                                     const Wait& wait) {
  return impl_->on_thread<std::vector<int>>(
      [item](GDBusConnection* bus) -> base::Result<std::vector<int>, std::string> {
        GVariant* value = TRY(Impl::property(bus, item, "IconPixmap"));
        std::vector<int> out;
        if (g_variant_n_children(value) > 0) {
          GVariant* first = g_variant_get_child_value(value, 0);
          gint32 w = 0, h = 0;
          GVariant* bytes = nullptr;
          g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
          out = {w, h, int(g_variant_n_children(bytes))};
          g_variant_unref(bytes);
          g_variant_unref(first);
        }
        g_variant_unref(value);
        return out;
      },
      wait);
}

// Success means that the item replied to the call; the bool inside only gives on_thread() a value
// to carry.
base::Result<void, std::string> TrayWatcher::activate(const std::string& item, const Wait& wait) {
  auto done = impl_->on_thread<bool>(
      [item](GDBusConnection* bus) -> base::Result<bool, std::string> {
        GVariant* reply = TRY(Impl::call(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                         "Activate", g_variant_new("(ii)", 10, 10)));
        g_variant_unref(reply);
        return true;
      },
      wait);
  if (!done) return base::fail(done.error());
  return base::ok();
}

// Reads the menu anew on each call, so the labels follow the item's changes. Entries without a
// label appear as "".
base::Result<std::vector<std::string>, std::string> TrayWatcher::menu_labels(const std::string& item,
                                                                             const Wait& wait) {
  return impl_->on_thread<std::vector<std::string>>(
      [item](GDBusConnection* bus) -> base::Result<std::vector<std::string>, std::string> {
        auto entries = TRY(Impl::menu(bus, item));
        std::vector<std::string> labels;
        for (auto& [id, label] : entries) labels.push_back(label);
        return labels;
      },
      wait);
}

base::Result<void, std::string> TrayWatcher::choose(const std::string& item, const std::string& label,
                                                    const Wait& wait) {
  auto done = impl_->on_thread<bool>(
      [item, label](GDBusConnection* bus) -> base::Result<bool, std::string> {
        // The ids come from a layout fetched just now, so a label is matched against the menu's
        // present state. Labels compare exactly and the first match is used; with none, the call
        // fails and names the label.
        auto entries = TRY(Impl::menu(bus, item));
        for (auto& [id, text] : entries) {
          if (text != label) continue;
          std::string path = "/MenuBar";
          GVariant* reply = TRY(Impl::call(bus, item, path.c_str(), "com.canonical.dbusmenu", "Event",
                                           g_variant_new("(isvu)", id, "clicked",
                                                         g_variant_new_int32(0), 0u)));
          g_variant_unref(reply);
          return true;
        }
        return base::fail("no menu entry " + label);
      },
      wait);
  if (!done) return base::fail(done.error());
  return base::ok();
}

}  // namespace app_lib::testing
