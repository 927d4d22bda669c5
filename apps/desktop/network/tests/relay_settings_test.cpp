#include "app_lib/network/relay_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app_lib/background_tasks.h"
#include "app_lib/network_operation.h"
#include "app_lib/network_settings/relay_address.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "network_fixture.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
namespace face = messenger_app::face;
using messenger_app::testing::kNetworkSettingsKey;

// Where the profile keeps the base of the relay the user hosts.
constexpr std::string_view kSelfHostRelayKey = "self_host_relay_v1";

class RelaySettingsStore : public testing::NetworkFixture {
 protected:
  void SetUp() override { open(); }
  base::Result<void, std::string> save(std::string_view relay, bool use_proxy = false,
                                       std::string_view socks = "", bool required = false) {
    return save_relay_settings(messenger_app::face::core_session(), *state->lock()->db, relay,
                               use_proxy, socks, required);
  }
};

TEST_F(RelaySettingsStore, SaveKeepsOtherMembersAndWritesKeysInByteOrder) {
  put(kNetworkSettingsKey, R"({"zeta":[1,{"b":2}],"relay_url":"https://old.example","Alpha":"é"})");
  ASSERT_TRUE(save("  relay.example:8443 ", true, "  socks5://127.0.0.1:9050 ", true).has_value());
  EXPECT_EQ(blob(kNetworkSettingsKey),
            R"({"Alpha":"é","proxy_required":true,"relay_url":"https://relay.example:8443",)"
            R"("socks5_url":"socks5://127.0.0.1:9050","use_proxy":true,"zeta":[1,{"b":2}]})");
  EXPECT_EQ(blob(kSelfHostRelayKey), "https://relay.example:8443");
  EXPECT_EQ(
      persisted_settings_or_default(messenger_app::face::core_session(), *state->lock()->db),
      (PersistedSettings{"https://relay.example:8443", true, "socks5://127.0.0.1:9050", true}));
}

TEST_F(RelaySettingsStore, UnreadableBlobsStartOverAndReadAsDefaults) {
  for (std::string_view stored : {"not json", "[1,2]", R"({"use_proxy":"yes"})"}) {
    put(kNetworkSettingsKey, stored);
    EXPECT_FALSE(messenger_app::face::core_session().network().network_settings(*state->lock()->db))
        << stored;
    EXPECT_EQ(
        persisted_settings_or_default(messenger_app::face::core_session(), *state->lock()->db),
        PersistedSettings{})
        << stored;
    ASSERT_TRUE(save("").has_value());
    EXPECT_EQ(blob(kNetworkSettingsKey),
              R"({"proxy_required":false,"relay_url":"","socks5_url":"","use_proxy":false})");
    EXPECT_EQ(blob(kSelfHostRelayKey), "");
  }
  EXPECT_EQ(
      messenger_app::face::core_session().network().network_settings(*state->lock()->db).value(),
      std::optional(PersistedSettings{"", false, "", false}));
}

TEST_F(RelaySettingsStore, RefusedAddressOrFailedSecondWriteChangesNothing) {
  put(kNetworkSettingsKey, R"({"relay_url":"https://kept.example"})");
  EXPECT_EQ(save("ftp://relay.example").error(), kRelaySchemeRefused);
  EXPECT_EQ(save("http://127.0.0.1:80@relay.example").error(), kRelayUserInfoRefused);

  // The self-hosted relay's row refuses to be written: the settings written before it in the
  // same transaction are rolled back with it.
  ASSERT_TRUE(store_of(*state->lock()->db)
                  .connection()
                  .execute("CREATE TEMP TRIGGER refuse_self_host BEFORE INSERT ON security_state "
                           "WHEN NEW.key = 'self_host_relay_v1' BEGIN SELECT RAISE(ABORT, "
                           "'refused'); END")
                  .has_value());
  auto saved = save("https://new.example");
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("refused"), std::string::npos) << saved.error();
  EXPECT_EQ(blob(kNetworkSettingsKey), R"({"relay_url":"https://kept.example"})");
  EXPECT_EQ(blob(kSelfHostRelayKey), std::nullopt);
}

// Background threads the tests start, stop and join, counted.
struct Starter {
  std::vector<std::jthread> threads;
  BackgroundStarter starter() {
    return [this](std::function<void(std::stop_token)> body) {
      threads.emplace_back(std::move(body));
      return true;
    };
  }
  // Joins the threads started so far; the count stays.
  void join() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

class RelayChangeGate : public testing::NetworkFixture {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { starter.join(); }
  base::Result<void, std::string> set(std::string_view relay, std::string_view socks = "",
                                      std::chrono::milliseconds limit = kQueuedChangeLimit) {
    return set_relay_settings(state, relay, !socks.empty(), socks, false, starter.starter(), limit);
  }
  std::optional<std::string> stored_relay() {
    return persisted_settings_or_default(messenger_app::face::core_session(), *state->lock()->db)
        .relay_url;
  }
  messenger_app::face::NetworkLease lease() {
    auto taken = begin_network_operation(*state);
    EXPECT_TRUE(taken.has_value());
    return std::move(taken).value();
  }
  RelaySettingsView view() { return relay_settings(*state).value(); }

  Starter starter;
};

TEST_F(RelayChangeGate, IdleChangeIsStoredAtOnceWithoutAThread) {
  put(kNetworkSettingsKey, "{}");
  ASSERT_TRUE(set("relay.example", " 127.0.0.1:9050 ").has_value());
  EXPECT_EQ(stored_relay(), "https://relay.example");
  EXPECT_TRUE(starter.threads.empty());
  RelaySettingsView shown = view();
  EXPECT_EQ(shown.relay_url, "https://relay.example");
  EXPECT_EQ(shown.socks5_url, "127.0.0.1:9050");
  EXPECT_TRUE(shown.use_proxy);
  EXPECT_EQ(shown.pending_change, std::nullopt);
  EXPECT_TRUE(begin_network_operation(*state).has_value());
}

// The quit stops the thread of a change that waits for a busy network: it ends without waiting
// for the network or its limit, stores nothing, and leaves the gate open for the next change.
// A saved relay is where the own mailbox and its keys are published, at once or once the
// queued change is applied; a refused or dropped change publishes nothing.
TEST_F(RelayChangeGate, AStoredChangePublishesTheOwnMailbox) {
  auto published = [&] {
    return std::ranges::count(stored_services.calls, std::string("publish-mailbox"));
  };
  ASSERT_TRUE(set("https://first.example").has_value());
  EXPECT_EQ(published(), 1);
  EXPECT_FALSE(set("ftp://relay.example").has_value());
  EXPECT_EQ(published(), 1);

  std::optional<messenger_app::face::NetworkLease> held = lease();
  ASSERT_TRUE(set("https://queued.example").has_value());
  EXPECT_EQ(published(), 1);
  held.reset();
  starter.join();
  EXPECT_EQ(published(), 2);

  held = lease();
  ASSERT_TRUE(set("https://late.example", "", 30ms).has_value());
  starter.join();
  EXPECT_EQ(published(), 2);
}

TEST_F(RelayChangeGate, AStoppedChangeThreadEndsAtOnceAndStoresNothing) {
  std::optional<messenger_app::face::NetworkLease> held = lease();
  ASSERT_TRUE(set("https://queued.example", "", std::chrono::hours(1)).has_value());
  ASSERT_EQ(starter.threads.size(), 1u);
  starter.threads[0].request_stop();
  starter.join();  // with the lease still held: only the stop can end the wait
  EXPECT_EQ(stored_relay(), std::nullopt);
  EXPECT_EQ(view().pending_change, std::nullopt);

  ASSERT_TRUE(set("https://next.example").has_value());
  EXPECT_EQ(starter.threads.size(), 2u);  // queued behind the lease again, on a thread of its own
  held.reset();
  starter.join();
  EXPECT_EQ(stored_relay(), "https://next.example");
}

TEST_F(RelayChangeGate, ChangeWaitsForTheLeaseAndTheSecondOfferWins) {
  std::optional<messenger_app::face::NetworkLease> held = lease();
  ASSERT_TRUE(set("https://first.example").has_value());
  ASSERT_TRUE(set("second.example", " 10.0.0.1:1080 ").has_value());
  EXPECT_EQ(starter.threads.size(), 1u);

  EXPECT_EQ(view().pending_change,
            (PendingRelayChange{"second.example", true, "10.0.0.1:1080", false}));
  EXPECT_EQ(begin_network_operation(*state).error(), kNetworkChangeInProgress);
  EXPECT_EQ(stored_relay(), std::nullopt);

  held.reset();
  starter.join();
  EXPECT_EQ(stored_relay(), "https://second.example");
  RelaySettingsView after = view();
  EXPECT_EQ(after.pending_change, std::nullopt);
  EXPECT_EQ(after.change_failure, std::nullopt);
  EXPECT_TRUE(begin_network_operation(*state).has_value());
}

TEST_F(RelayChangeGate, ChangeForAnIdentityNoLongerActiveOrLockedIsNotStored) {
  struct Case {
    const char* name;
    bool switch_identity;  // else the profile is locked
    std::string_view outcome;
  };
  const Case cases[] = {{"identity switch", true, kChangeForAnotherIdentity},
                        {"lock", false, kChangeWhileLocked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<messenger_app::face::NetworkLease> held = lease();
    ASSERT_TRUE(set("https://asked.example").has_value());
    std::optional<messenger_app::face::Profile> parked;
    if (c.switch_identity) {
      state->lock()->profile_dir = root() / "profiles" / "other";
      EXPECT_EQ(view().pending_change, std::nullopt);
    } else {
      parked = std::move(state->lock()->db);
      state->lock()->db.reset();
    }
    held.reset();
    starter.join();

    auto backend = state->lock();
    EXPECT_EQ(backend->network_activity->queued_view().outcome, std::string(c.outcome));
    backend->profile_dir = root();
    if (parked) backend->db = std::move(parked);
    EXPECT_EQ(persisted_settings_or_default(backend->face(), *backend->db).relay_url, std::nullopt);
  }
}

TEST_F(RelayChangeGate, ChangeThatNeverFindsTheNetworkIdleIsDropped) {
  std::optional<messenger_app::face::NetworkLease> held = lease();
  ASSERT_TRUE(set("https://late.example", "", 30ms).has_value());
  starter.join();
  EXPECT_EQ(view().change_failure, std::string(messenger_app::face::kQueuedChangeTimedOut));
  EXPECT_EQ(view().pending_change, std::nullopt);
  EXPECT_TRUE(begin_network_operation(*state).has_value());
  held.reset();
  EXPECT_EQ(stored_relay(), std::nullopt);

  // The next successful change clears the outcome.
  ASSERT_TRUE(set("https://now.example").has_value());
  EXPECT_EQ(view().change_failure, std::nullopt);
}

// The program's own starter makes the waiting change a background task: the quit, or a
// fixture, waits for it to be applied and to let go of the session.
TEST_F(RelayChangeGate, TheProgramsStarterIsWaitedFor) {
  std::optional<messenger_app::face::NetworkLease> held = lease();
  ASSERT_TRUE(set_relay_settings(state, "https://waited.example", false, "", false).has_value());
  EXPECT_FALSE(wait_for_background_tasks(200ms));
  const long holders = state.use_count();
  held.reset();
  ASSERT_TRUE(wait_for_background_tasks(10s));
  EXPECT_EQ(stored_relay(), "https://waited.example");
  EXPECT_LT(state.use_count(), holders);
}

TEST_F(RelayChangeGate, ChangeWhoseThreadCannotStartIsDroppedAndTheGateOpens) {
  std::optional<messenger_app::face::NetworkLease> held = lease();
  auto refused = set_relay_settings(state, "https://relay.example", false, "", false,
                                    [](std::function<void(std::stop_token)>) { return false; });
  EXPECT_EQ(refused.error(), kChangeThreadNotStarted);
  EXPECT_TRUE(begin_network_operation(*state).has_value());
  EXPECT_EQ(view().change_failure, std::string(kChangeThreadNotStarted));
  EXPECT_EQ(view().pending_change, std::nullopt);
}

TEST_F(RelayChangeGate, RefusedBeforeAnythingIsQueued) {
  std::optional<messenger_app::face::NetworkLease> held = lease();
  EXPECT_EQ(set("ftp://relay.example").error(), kRelaySchemeRefused);
  EXPECT_TRUE(starter.threads.empty());
  EXPECT_EQ(view().pending_change, std::nullopt);
  held.reset();
  lock_backend(*state->lock());
  EXPECT_EQ(set("https://relay.example").error(), "locked");
  EXPECT_EQ(relay_settings(*state).error(), "locked");
  EXPECT_EQ(set_gateway(*state, "https://gw.example", "", std::nullopt).error(), "locked");
}

class GatewaySetting : public testing::NetworkFixture {
 protected:
  void SetUp() override { open(); }
  face::GatewayConfig stored() {
    auto backend = state->lock();
    return backend->face().registration().load_gateway(*backend->db);
  }
};

TEST_F(GatewaySetting, BlankNetworkAndAbsentBackupKeepWhatIsStored) {
  ASSERT_TRUE(set_gateway(*state, " https://gw.example ", " testnet ", "https://backup.example")
                  .has_value());
  EXPECT_EQ(stored().url, "https://gw.example");
  EXPECT_EQ(stored().backup_url, "https://backup.example");
  EXPECT_EQ(stored().network, "testnet");
  EXPECT_EQ(blob(messenger_app::testing::kGatewaySeededKey),
            std::string(messenger_app::testing::kManualMarker));

  ASSERT_TRUE(set_gateway(*state, "https://gw2.example", "  ", std::nullopt).has_value());
  EXPECT_EQ(stored().url, "https://gw2.example");
  EXPECT_EQ(stored().backup_url, "https://backup.example");
  EXPECT_EQ(stored().network, "testnet");

  ASSERT_TRUE(set_gateway(*state, "", "", std::string("")).has_value());
  EXPECT_EQ(stored().url, "");
  EXPECT_EQ(stored().backup_url, "");
}

TEST_F(GatewaySetting, NetworkTheBuildRefusesStoresNothing) {
  EXPECT_EQ(set_gateway(*state, "https://gw.example", " mainnet ", std::nullopt).error(),
            "сеть «mainnet» отключена в этой сборке (разрешено: testnet)");
  EXPECT_EQ(stored().url, "");
}

// A gateway is an http(s) URL with a host, cleartext only to the local machine or an onion
// service; any other address, as the primary or as the backup, is refused and nothing stored.
TEST_F(GatewaySetting, OnlyHttpsOrLocalOrOnionCleartextGatewaysAreStored) {
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://gw.example", true},
      {"HTTPS://gw.example:8443/chain", true},
      {"http://127.0.0.1:9", true},
      {"http://localhost:8080", true},
      {"http://[::1]:9", true},
      {"http://gatewayxyz.onion", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://gw.example", false},
      {"http://gw.example", false},
      {"http://127.0.0.1:80@gw.example", false},
      {"gw.example", false},
      {"https://", false},
      {"https://not a host", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(set_gateway(*state, "https://kept.example", "", std::string("https://b.example")));
    auto primary = set_gateway(*state, c.url, "", std::nullopt);
    auto backup = set_gateway(*state, "https://kept.example", "", c.url);
    if (c.accepted) {
      EXPECT_TRUE(primary.has_value()) << primary.error();
      EXPECT_TRUE(backup.has_value()) << backup.error();
      EXPECT_EQ(stored().backup_url, c.url);
    } else {
      EXPECT_EQ(primary.error(), kGatewayAddressRefused);
      EXPECT_EQ(backup.error(), kGatewayAddressRefused);
      EXPECT_EQ(stored().url, "https://kept.example");
      EXPECT_EQ(stored().backup_url, "https://b.example");
    }
  }
}

TEST_F(GatewaySetting, ViewShowsTheGatewaysAndThePinOfTheActiveOne) {
  ASSERT_TRUE(
      set_gateway(*state, "http://127.0.0.1:9", "", std::string("https://b.example")).has_value());
  RelaySettingsView shown = relay_settings(*state).value();
  EXPECT_TRUE(shown.gateway_set);
  EXPECT_EQ(shown.active_gateway_slot, "none");
  EXPECT_EQ(shown.gateway_pin.base, "http://127.0.0.1:9");
  EXPECT_EQ(shown.gateway_pin.source, "loopback");

  {
    auto backend = state->lock();
    backend->face().registration().note_active_gateway(*backend->db, "https://b.example");
  }
  shown = relay_settings(*state).value();
  EXPECT_EQ(shown.active_gateway_slot, "backup");
  EXPECT_EQ(shown.active_gateway_url, "https://b.example");
  EXPECT_EQ(shown.gateway_pin.base, "https://b.example");
  EXPECT_EQ(wire_json::to_json(shown),
            R"({"relay_url":"","personal_relay_invite_needs_renewal":false,"use_proxy":false,)"
            R"("proxy_required":false,"socks5_url":"","gateway_url":"http://127.0.0.1:9",)"
            R"("gateway_backup_url":"https://b.example","gateway_set":true,)"
            R"("active_gateway_slot":"backup","active_gateway_url":"https://b.example",)"
            R"("gateway_pin":)" +
                wire_json::to_json(shown.gateway_pin) +
                R"(,"pending_change":null,"change_failure":null,"untold_contacts":0})");
}

}  // namespace
}  // namespace app_lib
