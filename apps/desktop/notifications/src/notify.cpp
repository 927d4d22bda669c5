#include "app_lib/notifications/notify.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app_lib/app_state.h"
#include "app_lib/privacy_prefs.h"

namespace app_lib {
namespace {

// How long the calling thread waits for the service's answer. A service that answers later
// still shows the notification; only its answer is no longer the command's.
constexpr auto kAnswerWait = std::chrono::milliseconds(400);
// How long the notification thread keeps a call open before D-Bus gives it up.
constexpr int kCallTimeoutMs = 25000;

using Answer = base::Result<void, std::string>;

std::string take_message(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// One Notify call on its way: the texts, and the answer the caller may still wait for.
struct Call {
  std::string summary;
  std::string body;
  std::promise<Answer> answer;
};

// The thread that owns the notification calls: its own main context, on which the session
// bus's replies arrive, so that no caller ever waits on the service for longer than
// kAnswerWait. Started by the first notification, stopped and joined at exit.
class NotificationThread {
 public:
  NotificationThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, false)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~NotificationThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::future<Answer> send(std::string_view summary, std::string_view body) {
    auto* call = new Call{std::string(summary), std::string(body), {}};
    std::future<Answer> answer = call->answer.get_future();
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &NotificationThread::start, call,
                               nullptr);
    return answer;
  }

 private:
  // On the thread: the bus (its connection is made here, not on the caller's thread), then
  // the call, answered by finish.
  static gboolean start(gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      call->answer.set_value(base::fail(take_message(error)));
      delete call;
      return G_SOURCE_REMOVE;
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss@as@a{sv}i)", "", guint32(0), "", call->summary.c_str(),
                      call->body.c_str(), g_variant_new_strv(nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), gint32(-1)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        &NotificationThread::finish, call);
    g_object_unref(bus);
    return G_SOURCE_REMOVE;
  }

  static void finish(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
      call->answer.set_value(base::fail(take_message(error)));
      return;
    }
    g_variant_unref(reply);
    call->answer.set_value(base::ok());
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace

base::Result<void, std::string> Notifier::show(std::string_view title, std::string_view body) {
  static NotificationThread thread;
  std::future<Answer> answer = thread.send(title, body);
  // Unanswered in time, the notification is on its way: the window does not wait for it.
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) return base::ok();
  return answer.get();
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
