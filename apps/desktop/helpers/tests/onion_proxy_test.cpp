// The onion proxy over its stand-in (the Tor network is not reachable here): the port line
// after noise, the bounded wait, the drained output, an ended proxy not taken for a held one,
// the background start after an unlock, and a Vazovo identity's relay traffic through it to a
// real relay on loopback.
#include "app_lib/helpers/onion_proxy.h"

#include <gtest/gtest.h>

#include "app_lib/background_tasks.h"
#include "app_lib/network_operation.h"
#include "backend_test_support.h"
#include "helpers_test_support.h"
#include "messenger_app/face/testing/relay_clients.h"
#include "process/child.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

class OnionProxy : public testing::AppFixture {
 protected:
  OnionProxy()
      : env_{{"TAVRIN_ARTI_BIN", ARTI_STAND_IN_BIN},
             {"ARTI_STAND_IN_MODE", std::nullopt},
             {"ARTI_STAND_IN_LOG", (log_dir_.path() / "connects").string()}},
        before_(testing::own_children()) {}
  ~OnionProxy() override {
    state->lock()->arti.reset();
    testing::kill_children_since(before_);
  }

  // Opens the state root's profile as an identity of `kind`.
  void open_profile(const std::string& kind) {
    auto opened = make_profile(root(), kind, testing::seed_of(7));
    state->lock()->db.emplace(std::move(opened.db));
  }
  bool held() { return onion_engine_status(*state); }

  messenger_app::testing::TempDir log_dir_;
  testing::ScopedEnv env_;
  std::set<int> before_;
};

TEST_F(OnionProxy, ThePortLineAfterNoiseGivesTheAddressAndTheProxyKeepsRunning) {
  auto proxy = launch_arti_proxy();
  ASSERT_TRUE(proxy.has_value()) << proxy.error();
  ASSERT_TRUE(proxy->proxy_url.starts_with("socks5h://127.0.0.1:"));
  uint16_t port = uint16_t(std::stoi(proxy->proxy_url.substr(20)));
  EXPECT_TRUE(testing::listens(port));
  // It goes on writing a line every 20 ms: with its pipe closed it would be dead by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(proxy->running());
}

TEST_F(OnionProxy, AProxyThatEndsOrStaysSilentIsKilledAndReaped) {
  env_.set("ARTI_STAND_IN_MODE", "quit");
  auto quit = launch_arti_proxy();
  ASSERT_FALSE(quit.has_value());
  EXPECT_EQ(quit.error(), "arti proxy exited before reporting a port");

  env_.set("ARTI_STAND_IN_MODE", "silent");
  auto start = std::chrono::steady_clock::now();
  auto silent = launch_arti_proxy(300ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), "arti proxy reported no port within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(testing::children_since(before_).empty());
}

TEST_F(OnionProxy, AMissingOverrideFallsBackToTheBareName) {
  env_.set("TAVRIN_ARTI_BIN", (log_dir_.path() / "missing").string());
  auto proxy = launch_arti_proxy();
  ASSERT_FALSE(proxy.has_value());  // no tavrin-arti-proxy beside the test or on PATH
  EXPECT_EQ(proxy.error(), "No such file or directory");
}

TEST_F(OnionProxy, StartOnionEngineHoldsOneAndAnEndedOneIsNotHeld) {
  EXPECT_FALSE(held());
  auto first = start_onion_engine(app);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(held());
  auto children = testing::own_children();
  EXPECT_EQ(start_onion_engine(app).value_or(""), *first);
  EXPECT_TRUE(testing::children_since(children).empty());

  std::set<int> proxies = testing::children_since(before_);
  ASSERT_EQ(proxies.size(), 1u);
  ::kill(*proxies.begin(), SIGKILL);
  ASSERT_TRUE(testing::wait_until([&] { return !held(); }));
  auto second = start_onion_engine(app);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "retry-rotation"), 2);
}

TEST_F(OnionProxy, ARelaySettingsChangeInProgressRefusesTheStart) {
  auto admission = state->lock()->network_activity->admit_change({});
  ASSERT_TRUE(admission.apply_now.has_value());
  auto refused = start_onion_engine(app);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNetworkChangeInProgress);
  EXPECT_TRUE(testing::children_since(before_).empty());
}

TEST_F(OnionProxy, TheBackgroundStartOnlyForAnIdentityThatNeedsIt) {
  maybe_start_arti_background(app);  // locked
  open_profile("private");
  maybe_start_arti_background(app);  // no onion endpoint, not a Vazovo identity
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(held());
  EXPECT_TRUE(testing::children_since(before_).empty());

  services.relays.onion_endpoint = true;
  maybe_start_arti_background(app);
  ASSERT_TRUE(testing::wait_until([&] { return held(); }));
  ASSERT_TRUE(testing::wait_until([&] {
    auto backend = state->lock();
    return std::count(services.calls.begin(), services.calls.end(), "publish-mailbox") == 1;
  }));
  auto backend = state->lock();
  EXPECT_NE(std::find(services.calls.begin(), services.calls.end(), "retry-rotation"),
            services.calls.end());
}

// The program quits while the background start still waits for the proxy's port: stopped, the
// start gives way at once rather than after its minute, kills and reaps the proxy it launched
// and stores nothing, so no proxy outlives the program and nothing runs on during its exit.
TEST_F(OnionProxy, TheBackgroundStartStoppedMeanwhileKillsItsProxy) {
  env_.set("ARTI_STAND_IN_MODE", "silent");
  open_profile("private");
  services.relays.onion_endpoint = true;
  maybe_start_arti_background(app);
  ASSERT_TRUE(testing::wait_until([&] { return !testing::children_since(before_).empty(); }));
  EXPECT_FALSE(wait_for_background_tasks(200ms));

  stop_background_tasks();
  ASSERT_TRUE(wait_for_background_tasks(5s));
  EXPECT_TRUE(testing::children_since(before_).empty());
  EXPECT_FALSE(held());
  auto backend = state->lock();
  EXPECT_EQ(std::find(services.calls.begin(), services.calls.end(), "publish-mailbox"),
            services.calls.end());
}

TEST_F(OnionProxy, AVazovoIdentitysRelayTrafficPassesTheProxy) {
  uint16_t relay_port = testing::free_port();
  auto relay = process::Child::spawn(
      {.program = TAVRIN_RELAY_SERVER_BIN,
       .env = {{"TAVRIN_RELAY_TLS", "0"},
               {"TAVRIN_RELAY_ADDR", "127.0.0.1:" + std::to_string(relay_port)},
               {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
               {"TAVRIN_RELAY_OPERATOR", "behind the proxy"}}});
  ASSERT_TRUE(relay.has_value());
  ASSERT_TRUE(testing::wait_until([&] { return testing::listens(relay_port); }));

  open_profile("max");
  services.relays.onion_endpoint = true;
  testing::store_relay_settings(
      *state->lock()->db,
      PersistedSettings{.relay_url = "http://127.0.0.1:" + std::to_string(relay_port)});
  ASSERT_TRUE(start_onion_engine(app).has_value());
  RelayTarget target = state->lock()->relay_target();
  ASSERT_TRUE(target.transport.proxy_url.has_value());
  EXPECT_TRUE(target.transport.proxy_required);

  auto client = messenger_app::face::testing::core_relay_client(target.relay, target.transport);
  ASSERT_TRUE(client.has_value()) << messenger_relay_client::debug(client.error());
  EXPECT_TRUE(client->via_proxy());
  auto info = client->relay_info();
  ASSERT_TRUE(info.has_value()) << messenger_relay_client::display(info.error());
  EXPECT_EQ(info->operator_label, "behind the proxy");
  EXPECT_NE(testing::file_text(log_dir_.path() / "connects")
                .find("CONNECT 127.0.0.1:" + std::to_string(relay_port)),
            std::string::npos);
}

}  // namespace
}  // namespace app_lib
