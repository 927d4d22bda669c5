#include "app_lib/notifications/notify.h"

#include <gio/gio.h>

#include <algorithm>

#include "app_lib/app_state.h"
#include "app_lib/privacy_prefs.h"

namespace app_lib {
namespace {

// How long the main thread waits for the notification service.
constexpr int kCallTimeoutMs = 5000;

std::string take_message(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

}  // namespace

base::Result<void, std::string> Notifier::show(std::string_view title, std::string_view body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return base::fail(take_message(error));
  const std::string summary(title), text(body);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", "", guint32(0), "", summary.c_str(), text.c_str(),
                    g_variant_new_strv(nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), gint32(-1)),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return base::fail(take_message(error));
  g_variant_unref(reply);
  return base::ok();
}

std::pair<std::string, std::string> notification_texts(AppState& state, std::string_view title,
                                                       std::string_view body) {
  bool may_show = notification_contents_allowed(*state.lock());
  bool generic = std::ranges::any_of(GENERIC_NOTIFICATION_TEXTS, [&](const auto& row) {
    return row.first == title && row.second == body;
  });
  if (may_show || generic) return {std::string(title), std::string(body)};
  const auto& fallback = GENERIC_NOTIFICATION_TEXTS.front();
  return {std::string(fallback.first), std::string(fallback.second)};
}

base::Result<void, std::string> notify(AppState& state, const std::string& title,
                                       const std::string& body) {
  auto [shown_title, shown_body] = notification_texts(state, title, body);
  return Notifier::show(shown_title, shown_body);
}

}  // namespace app_lib
