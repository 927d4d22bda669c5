// The program's unlock steps over a real profile database: the own mailbox that unlocking
// and switching ensure, the device-list publication that linking asks for, and the relay-list
// refreshes handed to the messaging worker.
#include <gtest/gtest.h>

#include <array>

#include "app_lib/app_state.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "app_lib/program_unlock_steps/program_unlock_steps.h"
#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/testing/stop_switch.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using messenger_app::testing::TempDir;

// The worker the backend starts for the identity in `dir`, through the program's session.
std::unique_ptr<messenger_app::face::Worker> real_worker(Backend& backend,
                                                         const std::filesystem::path& dir) {
  // The database is created under the same key that start_worker receives, and it has to exist in
  // `dir` before the worker starts. The history key comes from a different seed, so the two keys
  // are not interchangeable.
  const auto database_key = messenger_app::testing::test_key(1);
  const auto history_key = messenger_app::testing::test_key(2);
  messenger_app::testing::make_profile_database(dir, database_key);
  return start_worker(backend, dir, database_key, history_key);
}

TEST(UnlockSteps, AnUnlockedIdentityGetsItsRealMessagingWorker) {
  auto services = program_unlock_steps(messenger_app::face::core_session());
  // Locals are destroyed in reverse order, so the worker ends before the backend, and the backend
  // before the keystore and the directory. Keep the declarations in this order, in the other tests
  // too.
  TempDir dir;
  messenger_app::testing::MemoryKeystore keystore;
  Backend backend(dir.path(), dir.path(), {}, keystore, messenger_app::face::core_session(),
                  *services);
  auto worker = real_worker(backend, dir.path());
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->profile_dir(), dir.path());
  EXPECT_FALSE(worker->stop_flag()->stop_raised());
}

TEST(UnlockSteps, UnlockingEnsuresTheOwnMailbox) {
  auto services = program_unlock_steps(messenger_app::face::core_session());
  TempDir dir;
  messenger_app::testing::MemoryKeystore keystore;
  Backend backend(dir.path(), dir.path(), {}, keystore, messenger_app::face::core_session(),
                  *services);
  services->ensure_and_publish_mailbox(backend);  // locked: nothing to do
  // Filling backend.db is all that unlocking means for this step; no worker is started here.
  backend.db.emplace(messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir)));
  services->ensure_and_publish_mailbox(backend);
  // The expected mailbox is derived from the same profile rather than written as a literal, so the
  // check holds whatever account keys the scratch database contains.
  const std::string derived =
      MUST(messenger_app::face::core_session().devices().account_mailbox(*backend.db));
  EXPECT_EQ(messenger_store::get_text(store_of(*backend.db), "my_mailbox"), derived);
}

// The relay transport learns the pins of the profile's swarm; without a relay address in the
// settings a send goes to the first relay of the mailbox's swarm, and an address in the settings
// still comes first.
TEST(UnlockSteps, ASendWithoutAStoredRelayGoesToTheMailboxsSwarm) {
  namespace routing = messenger_app::swarm_routing;
  // This is the Relays object of the same core session the backend was given, which is why pins
  // learned through the backend can be looked up here.
  messenger_app::face::Relays& relays = messenger_app::face::core_session().relays();
  routing::testing::accepted_test_chain();
  auto services = program_unlock_steps(messenger_app::face::core_session());
  TempDir dir;
  messenger_app::testing::MemoryKeystore keystore;
  Backend backend(dir.path(), dir.path(), {}, keystore, messenger_app::face::core_session(),
                  *services);
  backend.db.emplace(messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir)));
  constexpr std::string_view kMailbox = "mb:carol";
  // Each call works out the route again from the current state of the database, so the same lambda
  // serves for all three stages: nothing stored, a swarm stored, and an address in the settings.
  const auto route = [&] { return relays.reachable_route(*backend.db, std::nullopt, kMailbox); };
  EXPECT_FALSE(route());

  const std::vector<std::string> bases = {"https://swarm-relay-0.example",
                                          "https://swarm-relay-1.example",
                                          "https://swarm-relay-2.example"};
  ASSERT_TRUE(routing::testing::store_swarm_of_bases(store_of(*backend.db), bases));
  // Storing the swarm alone teaches no pins. Checking this first shows that the pins found below
  // come from the relay_target() call, whose return value is not needed.
  for (const auto& base : bases) EXPECT_FALSE(relays.relay_pin_for_base(base)) << base;
  (void)backend.relay_target();
  for (const auto& base : bases) EXPECT_TRUE(relays.relay_pin_for_base(base)) << base;

  // The expected relay is the front of the list for this mailbox, not bases[0], so the test does
  // not depend on the swarm keeping the order in which the bases were stored.
  const auto swarm = relays.swarm_bases(*backend.db, kMailbox, false);
  ASSERT_TRUE(swarm && !swarm->empty());
  auto target = route();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->relay, swarm->front());

  ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), *backend.db,
                                  "configured.example", false, "", false)
                  .has_value());
  target = route();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->relay, "https://configured.example");
}

// Linking a device asks the identity's own worker to publish the account's device list through
// the own mailbox's send route.
TEST(UnlockSteps, TheDeviceListPublicationGoesToTheIdentitysWorker) {
  auto services = program_unlock_steps(messenger_app::face::core_session());
  TempDir dir;
  messenger_app::testing::MemoryKeystore keystore;
  Backend backend(dir.path(), dir.path(), {}, keystore, messenger_app::face::core_session(),
                  *services);
  backend.db.emplace(messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir)));
  // The database is open here but no worker runs, and this step still answers "locked": it needs
  // the worker, not just the profile.
  EXPECT_EQ(services->queue_device_list_publish(backend).error(), "locked");

  backend.worker = real_worker(backend, dir.path());
  ASSERT_TRUE(backend.worker);
  EXPECT_EQ(services->queue_device_list_publish(backend).error(), kNoRelayConfigured);
  ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), *backend.db,
                                  "http://127.0.0.1:9", false, "", false)
                  .has_value());
  EXPECT_TRUE(services->queue_device_list_publish(backend).has_value());
}

// Relay settings that cannot be read keep calls from going out directly, as a required proxy
// would, until a relay-only TURN server is set.
TEST(UnlockSteps, UnreadableRelaySettingsBlockDirectCalls) {
  auto services = program_unlock_steps(messenger_app::face::core_session());
  TempDir dir;
  messenger_app::testing::MemoryKeystore keystore;
  Backend backend(dir.path(), dir.path(), {}, keystore, messenger_app::face::core_session(),
                  *services);
  backend.db.emplace(messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir)));
  messenger_app::testing::put(store_of(*backend.db), "account_kind", base::as_bytes("open"));
  // This is the baseline: an "open" account with no stored network settings has no reason to block
  // calls, so the reason found below comes from the damaged settings alone.
  EXPECT_EQ(backend.calls_blocked_reason(), std::nullopt);

  // The JSON stops after the colon, so it cannot be parsed. It is put straight into the store
  // because save_relay_settings would write a well-formed value.
  messenger_app::testing::put(store_of(*backend.db), messenger_app::testing::kNetworkSettingsKey,
                              base::as_bytes("{\"use_proxy\":"));
  EXPECT_EQ(backend.calls_blocked_reason(), std::string(kCallsNeedTurnUnderTor));
}

// The registry's request count is followed through the stages: 0 without a registry, 2 after both
// hooks run, still 2 for an onion-only identity without a proxy, and 4 once a proxy is shown.
TEST(UnlockSteps, TheWorkersRefreshHooksAskTheProfilesRegistry) {
  auto services = program_unlock_steps(messenger_app::face::core_session());
  // Both hooks are made from this one shown session and are never rebuilt. The proxy shown on it
  // later must therefore reach hooks that already exist.
  const auto shown = messenger_app::face::core_session().make_shown_session();
  const auto mailbox_refresh = services->refresh_mailbox_epoch(shown);
  const auto after_unlock = services->refresh_after_unlock(shown);
  ASSERT_TRUE(mailbox_refresh);
  ASSERT_TRUE(after_unlock);
  TempDir dir;
  auto db = messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir));
  // The registry answers with status 503, which is enough here because the test counts the
  // requests that arrive, not what the hooks make of the answers.
  messenger_relay_client::testing::FakeRelay registry{
      messenger_relay_client::testing::FakeAnswer{.status = 503}};
  messenger_app::face::testing::StopSwitch flags;

  after_unlock(db, flags);  // no registry: nothing asked
  EXPECT_EQ(registry.requests().size(), 0u);

  const std::string root = base::to_hex(core_crypto::testing::filled_key(7).public_key_bytes());
  ASSERT_TRUE(
      lan::configure(messenger_app::face::core_session(), db, registry.base(), root, "", ""));
  after_unlock(db, flags);
  mailbox_refresh(db, flags);
  EXPECT_EQ(registry.requests().size(), 2u);

  // An onion-only identity's refreshes go through the onion proxy shown to the workers, and
  // without one reach nothing.
  messenger_app::testing::put(store_of(db), "account_kind", base::as_bytes("max"));
  after_unlock(db, flags);
  mailbox_refresh(db, flags);
  EXPECT_EQ(registry.requests().size(), 2u);
  // The log is shared between the proxy's handler and the test: the handler reads the latest
  // target from it to know where to connect, and the test counts the targets at the end.
  auto asked = std::make_shared<http::testing::SocksLog>();
  http::testing::LoopbackServer proxy(
      http::testing::socks5_handler(asked, [asked](http::testing::Connection& c) {
        http::testing::relay_to(asked->targets().back().port)(c);
      }));
  // Connections accepted so far were made directly, so the count is taken now and subtracted
  // below, leaving only those made while the proxy is shown.
  const int direct = registry.accepted();
  // With socks5h the proxy receives the host name and resolves it itself, so the client makes no
  // name lookup of its own.
  shown->show_onion_proxy(messenger_app::face::ShownOnionProxy{
      .url = "socks5h://127.0.0.1:" + std::to_string(proxy.port())});
  after_unlock(db, flags);
  mailbox_refresh(db, flags);
  EXPECT_EQ(registry.requests().size(), 4u);
  // The request count alone would not show the path taken. Each connection through the proxy adds
  // one target and one accepted connection, while a direct one would add only the latter: two
  // proxied and one direct would give 3 against 2.
  EXPECT_EQ(registry.accepted() - direct, int(asked->targets().size()));
}

}  // namespace
}  // namespace app_lib
