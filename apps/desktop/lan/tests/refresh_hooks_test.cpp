// The refresh hooks on a real profile database whose registry is a loopback relay: nothing sent
// without a registry or with the worker's stop flag already raised, a stalled registry fetch
// abandoned soon after the flag is raised, and one fetch per refresh otherwise.
#include "app_lib/lan/refresh_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app_lib/lan/lan_config.h"
#include "lan_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/testing/stop_switch.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace app_lib::lan {
namespace {

using namespace std::chrono_literals;
using messenger_app::face::testing::StopSwitch;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
namespace t = messenger_app::testing;

// Each test that needs a database builds its own, so no stored state carries over between tests.
// The registry answers 503 to whatever it is asked, so fetches can be counted without a list ever
// being adopted. Members are destroyed in reverse order, so the directory outlives the database
// opened in it.
struct HooksProfile {
  t::TempDir dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(dir));
  FakeRelay registry{FakeAnswer{.status = 503}};
  StopSwitch flags;

  // Until this runs the profile has no registry to ask. It returns void because ASSERT_TRUE needs
  // that, and a failure leaves only this helper, not the test that called it.
  void configure_registry() {
    ASSERT_TRUE(configure(messenger_app::face::core_session(), db, registry.base(),
                          testing::test_root_hex(), "", ""));
  }
};

TEST(LanRefreshHooks, WithoutARegistryOnlyTheBootstrapFileIsSettled) {
  HooksProfile p;
  EXPECT_EQ(apply_ca_and_refresh_on_unlock(messenger_app::face::core_session(), p.db, std::nullopt),
            SyncOutcome::NotConfigured);
  // A bootstrap state has to be stored even though the call above ended in NotConfigured.
  EXPECT_TRUE(messenger_app::face::core_session().first_contact().stored_bootstrap_state(p.db));
  refresh_after_unlock(messenger_app::face::core_session(), p.db, p.flags, std::nullopt);
  EXPECT_EQ(p.registry.requests().size(), 0u);
}

TEST(LanRefreshHooks, EachHookAsksTheRegistryOnce) {
  HooksProfile p;
  p.configure_registry();
  // The 503 carries no body, so there is nothing to judge and the outcome is RegistryUnreachable
  // rather than a rejected list.
  EXPECT_EQ(apply_ca_and_refresh_on_unlock(messenger_app::face::core_session(), p.db, std::nullopt),
            SyncOutcome::RegistryUnreachable);
  // The counts are cumulative, 1, 2 and 3 after the three hooks, so a retry inside one of them
  // would show as an extra request.
  EXPECT_EQ(p.registry.requests().size(), 1u);
  refresh_after_unlock(messenger_app::face::core_session(), p.db, p.flags, std::nullopt);
  EXPECT_EQ(p.registry.requests().size(), 2u);
  refresh_mailbox_epoch(messenger_app::face::core_session(), p.db, p.flags, std::nullopt);
  EXPECT_EQ(p.registry.requests().size(), 3u);
  EXPECT_EQ(p.registry.requests()[0].path, "/v1/registry/relay-list");
}

TEST(LanRefreshHooks, ARaisedStopFlagSendsNothing) {
  HooksProfile p;
  p.configure_registry();
  p.flags.raise_stop();
  refresh_mailbox_epoch(messenger_app::face::core_session(), p.db, p.flags, std::nullopt);
  refresh_after_unlock(messenger_app::face::core_session(), p.db, p.flags, std::nullopt);
  EXPECT_EQ(p.registry.accepted(), 0);
  int ran = 0;
  // The callable would return Updated, so nullopt together with a zero count tells "never run"
  // from "run and its result dropped".
  EXPECT_EQ(refresh_until_lock(
                [&](std::stop_token) -> std::optional<SyncOutcome> {
                  ++ran;
                  return SyncOutcome::Updated;
                },
                p.flags),
            std::nullopt);
  EXPECT_EQ(ran, 0);
}

TEST(LanRefreshHooks, AFlagRaisedDuringAStalledFetchAbandonsIt) {
  HooksProfile p;
  p.configure_registry();
  std::atomic<std::chrono::steady_clock::rep> raised_at = 0;
  // Declared after the profile so that, on leaving the test, the thread is joined before the flags
  // it raises are destroyed.
  std::jthread raiser;
  p.registry.stop_at_request(1, [&] {
    // The wait runs on its own thread, letting the callback return at once while the fetch is
    // still stalled.
    raiser = std::jthread([&] {
      std::this_thread::sleep_for(150ms);
      // Stored before the flag goes up, so the measured time covers the whole reaction to it.
      raised_at = std::chrono::steady_clock::now().time_since_epoch().count();
      p.flags.raise_stop();
    });
  });
  refresh_mailbox_epoch(messenger_app::face::core_session(), p.db, p.flags, std::nullopt);
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  raiser.join();
  ASSERT_NE(raised_at.load(), 0);
  // Abandoned within a few polls of the flag, long before the client's own time-out.
  EXPECT_LT(std::chrono::steady_clock::duration(ended - raised_at.load()),
            messenger_relay_client::testing::kStopPromptness);
  EXPECT_EQ(p.registry.requests().size(), 1u);
}

TEST(LanRefreshHooks, AnUnstoppedRefreshGivesItsOutcome) {
  StopSwitch flags;
  EXPECT_EQ(refresh_until_lock([](std::stop_token) { return std::optional(SyncOutcome::UpToDate); },
                               flags),
            SyncOutcome::UpToDate);
}

}  // namespace
}  // namespace app_lib::lan
