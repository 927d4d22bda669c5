// `notify` against a notification service of the test's own on a private session bus, over
// real SQLCipher profiles.
#include "app_lib/notifications/notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/privacy_prefs.h"
#include "backend_test_support.h"
#include "messenger_app/testing/private_session_bus.h"

namespace app_lib {
namespace {

using messenger_app::testing::put;
using Shown = std::pair<std::string, std::string>;

constexpr const char* kInterface = R"xml(
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
</interface></node>)xml";

// Owns "org.freedesktop.Notifications" on its own connection and thread and records the
// (summary, body) of each Notify; `refusal`, when set, is answered as the service's error. A
// service that holds its replies keeps every call unanswered until release().
class FakeNotificationService {
 public:
  enum class Replies { Answered, Held };
  explicit FakeNotificationService(std::optional<std::string> refusal = std::nullopt,
                                   Replies replies = Replies::Answered)
      : refusal_(std::move(refusal)), hold_(replies == Replies::Held) {
    std::promise<bool> owned;
    thread_ = std::thread([this, &owned] { run(owned); });
    started_ = owned.get_future().get();
  }
  ~FakeNotificationService() {
    release();
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // The calls held unanswered so far.
  size_t held() {
    std::lock_guard guard(mutex_);
    return held_.size();
  }
  // Answers the held calls, on the service's thread.
  void release() {
    g_main_context_invoke(
        g_main_loop_get_context(loop_),
        [](gpointer self) -> gboolean {
          auto* service = static_cast<FakeNotificationService*>(self);
          std::lock_guard guard(service->mutex_);
          for (GDBusMethodInvocation* invocation : service->held_)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
          service->held_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  bool started() const { return started_; }
  std::vector<Shown> shown() {
    std::lock_guard guard(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<FakeNotificationService*>(self);
    const char *summary = nullptr, *body = nullptr;
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    {
      std::lock_guard guard(service->mutex_);
      service->shown_.emplace_back(summary, body);
      if (service->hold_) {
        service->held_.push_back(invocation);
        return;
      }
    }
    if (service->refusal_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused",
                                                 service->refusal_->c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  void run(std::promise<bool>& owned) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, false);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool registered = false;
    if (connection) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
      registered = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                     node->interfaces[0], &vtable, this, nullptr,
                                                     nullptr) != 0;
      g_dbus_node_info_unref(node);
      GVariant* answer = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 code = 0;
      if (answer) {
        g_variant_get(answer, "(u)", &code);
        g_variant_unref(answer);
      }
      registered = registered && code == 1;  // the primary owner
    }
    owned.set_value(registered);
    g_main_loop_run(loop_);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::optional<std::string> refusal_;
  const bool hold_;
  std::vector<GDBusMethodInvocation*> held_;  // under mutex_
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool started_ = false;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

class Notify : public testing::StateRootFixture {
 protected:
  Notify()
      : state(root(), root(), std::vector<std::filesystem::path>{}, keystore, services.session(),
              services) {}
  // GIO keeps the first session bus of a process, so the suite shares one.
  static void SetUpTestSuite() { bus = new messenger_app::testing::PrivateSessionBus(false); }
  static void TearDownTestSuite() { delete bus; }
  void SetUp() override {
    if (!bus->started()) GTEST_SKIP() << "dbus-daemon is not installed";
  }
  void open(std::string kind, std::optional<bool> notif_content) {
    auto made = make_profile(root() / kind, kind, testing::seed_of(1));
    state.lock()->db.emplace(std::move(made.db));
    if (notif_content) {
      core_policy::privacy::PrivacyPrefs prefs;
      prefs.notif_content = *notif_content;
      ASSERT_TRUE(set_privacy_prefs(state, prefs).has_value());
    }
  }

  static inline messenger_app::testing::PrivateSessionBus* bus = nullptr;
  AppState state;
};

const Shown kFallback{"Tavrin", "Новое сообщение"};

TEST_F(Notify, OnlyGenericTextsWhereContentsMayNotShow) {
  FakeNotificationService service;
  ASSERT_TRUE(service.started());
  const Shown preview{"Алиса", "встретимся в восемь"};
  std::vector<Shown> expected;
  auto show = [&](const Shown& given, const Shown& reaching) {
    auto shown = notify(state, given.first, given.second);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    expected.push_back(reaching);
  };

  show(preview, kFallback);  // locked
  open("private", false);
  for (const auto& [title, body] : GENERIC_NOTIFICATION_TEXTS)
    show({std::string(title), std::string(body)}, {std::string(title), std::string(body)});
  show({"Tavrin", "new message"}, kFallback);
  show({"Tavrin", "New message "}, kFallback);
  show({"tavrin", "New message"}, kFallback);
  show(preview, kFallback);
  state.lock()->db.reset();
  open("max", true);  // the enforced room hides contents whatever the switch says
  show(preview, kFallback);
  state.lock()->db.reset();
  open("open", true);
  show(preview, preview);
  EXPECT_EQ(service.shown(), expected);
}

TEST_F(Notify, TheServicesErrorIsTheAnswer) {
  auto missing = notify(state, "Tavrin", "New message");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("org.freedesktop.Notifications"), std::string::npos)
      << missing.error();

  FakeNotificationService refusing("too many notifications");
  ASSERT_TRUE(refusing.started());
  auto refused = notify(state, "Алиса", "привет");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "too many notifications");
  EXPECT_EQ(refusing.shown(), std::vector<Shown>{kFallback});
}

// A service that does not answer never holds the window: the call returns with the
// notification handed over, and the main loop dispatches while the reply is still held.
TEST_F(Notify, AServiceThatHoldsItsReplyDoesNotHoldTheWindow) {
  FakeNotificationService hung(std::nullopt, FakeNotificationService::Replies::Held);
  ASSERT_TRUE(hung.started());
  bool dispatched = false;
  g_idle_add(
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &dispatched);
  auto shown = notify(state, "Tavrin", "New message");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  while (!dispatched) g_main_context_iteration(nullptr, true);
  EXPECT_EQ(hung.held(), 1u);
  EXPECT_EQ(hung.shown(), (std::vector<Shown>{{"Tavrin", "New message"}}));
  hung.release();
}

}  // namespace
}  // namespace app_lib
