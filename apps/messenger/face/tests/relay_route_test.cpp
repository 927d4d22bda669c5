// The relay and proxy settings a profile saved, as the core reads them from a real profile
// database: the record, and the reading the routes go by, which fails closed; and the route of an
// open profile made of them, its account kind and the program's onion proxy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/testing/loopback_server.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/testing/relays_over.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"

namespace messenger_app::face {
namespace {

using messenger_app::testing::kNetworkSettingsKey;
using Kind = decltype(Error::kind);

Network& network() { return core_session().network(); }

// A required proxy that is not given and no relay: what settings that do not read count as.
const NetworkSettings kFailClosed{.use_proxy = true, .proxy_required = true};

TEST(NetworkSettingsRead, TheSavedObjectIsReadAndAnythingElseFailsClosed) {
  struct Case {
    const char* name;
    std::optional<std::string_view> stored;  // none: nothing saved
    bool refused;                            // as not the settings
    std::optional<NetworkSettings> read;
    std::optional<NetworkSettings> route;
  };
  const NetworkSettings saved{.relay_url = "https://relay.example",
                              .use_proxy = true,
                              .socks5_url = "socks5h://127.0.0.1:9050",
                              .proxy_required = true};
  const Case cases[] = {
      {"nothing saved", std::nullopt, false, std::nullopt, std::nullopt},
      {"the saved object, other members kept beside it",
       R"({"Alpha":1,"proxy_required":true,"relay_url":"https://relay.example",)"
       R"("socks5_url":"socks5h://127.0.0.1:9050","use_proxy":true})",
       false, saved, saved},
      {"members left out read as their defaults", "{}", false, NetworkSettings{},
       NetworkSettings{}},
      {"not JSON", "not json", true, std::nullopt, kFailClosed},
      {"a member of another type", R"({"use_proxy":"yes"})", true, std::nullopt, kFailClosed},
      {"the members in order as an array", R"(["https://relay.example",false,"",false])", true,
       std::nullopt, kFailClosed},
  };
  for (const Case& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile db = profile_over(messenger_app::testing::scratch_db(dir));
    if (c.stored) messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey, *c.stored);
    auto read = network().network_settings(db);
    if (c.refused) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().kind, Kind(NetworkError::Refused)) << c.name;
      EXPECT_FALSE(read.error().detail.empty()) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, c.read) << c.name;
    }
    EXPECT_EQ(network().route_settings(db), c.route) << c.name;
  }
}

TransportConfig proxied(std::optional<std::string> url) {
  TransportConfig config;
  config.proxy_url = std::move(url);
  config.use_proxy = config.proxy_required = true;
  return config;
}
TransportConfig onion_routes(std::optional<std::string> url) {
  TransportConfig config = proxied(std::move(url));
  config.onion_only = true;
  return config;
}

TEST(RelayRoute, FollowsTheAccountKindTheSavedSettingsAndTheOnionProxy) {
  constexpr std::string_view kProxied =
      R"({"relay_url":" relay.example ","use_proxy":true,"socks5_url":"127.0.0.1:9150"})";
  const std::string tor = "socks5h://127.0.0.1:9050";
  const OnionProxy running{tor, true};
  const OnionProxy stopped{tor, false};
  struct Case {
    const char* name;
    std::string_view kind;
    std::optional<std::string_view> stored;
    std::optional<OnionProxy> proxy;
    bool onion_endpoint;
    RelayTarget route;
  };
  const Case cases[] = {
      {"nothing saved", "open", std::nullopt, std::nullopt, false, {"", TransportConfig::direct()}},
      {"a blank kind is the standard room",
       "",
       std::nullopt,
       running,
       false,
       {"", TransportConfig::direct()}},
      {"the saved relay, given a scheme, through the saved proxy",
       "open",
       kProxied,
       running,
       false,
       {"https://relay.example", proxied("127.0.0.1:9150")}},
      {"a required proxy without an address, a local relay kept on http",
       "open",
       R"({"relay_url":"http://127.0.0.1:8090","proxy_required":true,"socks5_url":"  "})",
       std::nullopt,
       false,
       {"http://127.0.0.1:8090", proxied(std::nullopt)}},
      {"http off this machine becomes https",
       "open",
       R"({"relay_url":"http://relay.example"})",
       std::nullopt,
       false,
       {"https://relay.example", TransportConfig::direct()}},
      {"settings that do not read: no relay, a proxy demanded and not given",
       "open",
       "not json",
       running,
       false,
       {"", proxied(std::nullopt)}},
      {"enforced room without a proxy: onion routes that reach nothing",
       "max",
       std::nullopt,
       std::nullopt,
       false,
       {"", onion_routes(std::nullopt)}},
      {"enforced room: the saved relay, its proxy ignored, hops through the running proxy",
       "max",
       kProxied,
       running,
       false,
       {"https://relay.example", onion_routes(tor)}},
      {"enforced room with a stopped proxy: no hop is reached",
       "max",
       std::nullopt,
       stopped,
       false,
       {"", onion_routes(std::nullopt)}},
      {"enforced room, an onion endpoint listed: straight through the proxy",
       "max",
       std::nullopt,
       running,
       true,
       {"", TransportConfig::socks5(tor, true)}},
      {"an onion endpoint and a stopped proxy: still the proxy",
       "max",
       std::nullopt,
       stopped,
       true,
       {"", TransportConfig::socks5(tor, true)}},
      {"an onion endpoint but no proxy",
       "max",
       std::nullopt,
       std::nullopt,
       true,
       {"", onion_routes(std::nullopt)}},
      {"an unrecognised kind is the enforced room",
       "someday",
       std::nullopt,
       running,
       false,
       {"", onion_routes(tor)}},
  };
  for (const Case& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile db = profile_over(messenger_app::testing::scratch_db(dir));
    ASSERT_TRUE(core_session().profiles().write_account_kind(db, c.kind)) << c.name;
    if (c.stored) messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey, *c.stored);
    std::vector<std::string> log;
    testing::RelaysOver relays;
    relays.log = &log;
    if (c.onion_endpoint) relays.onion_endpoint = true;
    EXPECT_EQ(relays.relay_route(db, c.proxy), c.route) << c.name;
    EXPECT_EQ(log, std::vector<std::string>{"remember-pins"}) << c.name;
    // The core's own relays read the onion endpoint from the (empty) relay lists.
    if (!c.onion_endpoint) {
      EXPECT_EQ(core_session().relays().relay_route(db, c.proxy), c.route) << c.name;
    }
  }
}

// The kind is what keeps an onion-only account off direct connections, so one that is stored but
// cannot be read must not count as the ordinary kind a profile without one is. An onion-only
// account's relay traffic goes by onion routes, and its other requests (which its route's onion
// proxy does not come with) demand a proxy they are not given, its saved proxy not used.
TEST(RelayRoute, AKindThatCannotBeReadIsTheEnforcedRoomAndNoneStoredTheStandardOne) {
  constexpr std::string_view kProxied =
      R"({"relay_url":"relay.example","use_proxy":true,"socks5_url":"127.0.0.1:9150"})";
  const std::string tor = "socks5h://127.0.0.1:9050";
  const OnionProxy running{tor, true};
  const TransportConfig saved_proxy = proxied("127.0.0.1:9150");
  const TransportConfig closed = onion_routes(std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::string_view> stored_kind;  // none: never stored
    bool failing_reads;
    bool enforced;
    RelayTarget route;
    TransportConfig own;  // the profile transport of its other requests
  };
  const Case cases[] = {
      {"no kind stored: the saved proxy",
       std::nullopt,
       false,
       false,
       {"https://relay.example", saved_proxy},
       saved_proxy},
      {"an ordinary kind: the saved proxy",
       "private",
       false,
       false,
       {"https://relay.example", saved_proxy},
       saved_proxy},
      {"an onion-only kind",
       "max",
       false,
       true,
       {"https://relay.example", onion_routes(tor)},
       closed},
      {"bytes that are not UTF-8",
       "\xff\xfe",
       false,
       true,
       {"https://relay.example", onion_routes(tor)},
       closed},
      {"\"max\" with a byte gone bad",
       "m\xe1x",
       false,
       true,
       {"https://relay.example", onion_routes(tor)},
       closed},
      {"a store that fails its reads: no relay either",
       "open",
       true,
       true,
       {"", onion_routes(tor)},
       closed},
  };
  for (const Case& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile db = profile_over(messenger_app::testing::scratch_db(dir));
    messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey, kProxied);
    if (c.stored_kind)
      messenger_app::testing::put_text(store_of(db), "account_kind", *c.stored_kind);
    std::optional<messenger_app::testing::FailingReads> failing;
    if (c.failing_reads) failing.emplace(store_of(db));
    EXPECT_EQ(core_session().profiles().enforced_room(db), c.enforced) << c.name;
    EXPECT_EQ(core_session().relays().relay_route(db, running), c.route) << c.name;
    EXPECT_EQ(core_session().relays().profile_transport(db), c.own) << c.name;
  }
}

// What a request made with the profile transport reaches, over a real client to a relay on
// this machine: an ordinary account's reaches the relay; an onion-only account's reaches
// neither the relay nor its saved proxy, since no connection leaves without the onion proxy.
TEST(RelayRoute, AnOnionOnlyAccountsOwnTransportConnectsNowhere) {
  http::testing::LoopbackServer relay(
      http::testing::respond_with(http::testing::http_response(200, R"({"version":"1"})")));
  http::testing::LoopbackServer saved_proxy(http::testing::respond_with(""));
  const std::string settings = R"({"use_proxy":true,"socks5_url":"127.0.0.1:)" +
                               std::to_string(saved_proxy.port()) + R"("})";
  struct Case {
    const char* name;
    std::string_view kind;
    bool proxied;       // its saved proxy is set
    int relay_reached;  // connections the relay took
    int proxy_reached;
  };
  const Case cases[] = {
      {"an ordinary account, directly", "open", false, 1, 0},
      {"an ordinary account, through its saved proxy", "open", true, 0, 1},
      {"an onion-only account", "max", false, 0, 0},
      {"an onion-only account with a saved proxy", "ghost", true, 0, 0},
  };
  for (const Case& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile db = profile_over(messenger_app::testing::scratch_db(dir));
    ASSERT_TRUE(core_session().profiles().write_account_kind(db, c.kind)) << c.name;
    if (c.proxied) messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey, settings);
    const int relay_before = relay.accepted();
    const int proxy_before = saved_proxy.accepted();
    auto reached =
        network().reach_relay(relay.base(), core_session().relays().profile_transport(db));
    if (c.relay_reached + c.proxy_reached == 0) {
      ASSERT_FALSE(reached) << c.name;
      EXPECT_EQ(reached.error().kind, Kind(NetworkError::RelayRefused)) << c.name;
    }
    EXPECT_EQ(relay.accepted() - relay_before, c.relay_reached) << c.name;
    EXPECT_EQ(saved_proxy.accepted() - proxy_before, c.proxy_reached) << c.name;
  }
}

// Where the requests that are no relay job (a gateway's, a token issuer's) and the chain walks
// of a profile go, over a real client to a relay on this machine and a loopback stand-in for the
// program's onion proxy: an ordinary account's reach the relay, or its saved proxy; an onion-only
// account's reach the onion proxy while it runs and nothing else, its saved proxy never, and no
// walk starts without the proxy.
TEST(RelayRoute, RequestsAndWalksOfAnOnionOnlyAccountGoThroughTheOnionProxyOrNowhere) {
  http::testing::LoopbackServer relay(
      http::testing::respond_with(http::testing::http_response(200, R"({"version":"1"})")));
  http::testing::LoopbackServer saved_proxy(http::testing::respond_with(""));
  http::testing::LoopbackServer onion_proxy(http::testing::respond_with(""));
  const std::string settings = R"({"use_proxy":true,"socks5_url":"127.0.0.1:)" +
                               std::to_string(saved_proxy.port()) + R"("})";
  const std::string tor = "socks5h://127.0.0.1:" + std::to_string(onion_proxy.port());
  struct Reached {
    int relay = 0;
    int saved_proxy = 0;
    int onion_proxy = 0;
    bool operator==(const Reached&) const = default;
  };
  struct Case {
    const char* name;
    std::string_view kind;
    bool proxied;  // its saved proxy is set
    std::optional<OnionProxy> proxy;
    Reached request;
    std::optional<Reached> walk;  // none: no walk starts
  };
  const Case cases[] = {
      {"an ordinary account, directly",
       "open",
       false,
       OnionProxy{tor, true},
       {1, 0, 0},
       Reached{1, 0, 0}},
      {"an ordinary account, through its saved proxy",
       "open",
       true,
       OnionProxy{tor, true},
       {0, 1, 0},
       Reached{0, 1, 0}},
      {"an onion-only account, the onion proxy running",
       "max",
       true,
       OnionProxy{tor, true},
       {0, 0, 1},
       Reached{0, 0, 1}},
      {"an onion-only account, the onion proxy stopped",
       "max",
       true,
       OnionProxy{tor, false},
       {0, 0, 0},
       std::nullopt},
      {"an onion-only account, no onion proxy",
       "ghost",
       true,
       std::nullopt,
       {0, 0, 0},
       std::nullopt},
  };
  const auto reached_by = [&](const TransportConfig& transport) {
    const Reached before{relay.accepted(), saved_proxy.accepted(), onion_proxy.accepted()};
    (void)network().reach_relay(relay.base(), transport);
    return Reached{relay.accepted() - before.relay, saved_proxy.accepted() - before.saved_proxy,
                   onion_proxy.accepted() - before.onion_proxy};
  };
  for (const Case& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile db = profile_over(messenger_app::testing::scratch_db(dir));
    ASSERT_TRUE(core_session().profiles().write_account_kind(db, c.kind)) << c.name;
    if (c.proxied) messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey, settings);
    Relays& relays = core_session().relays();
    EXPECT_EQ(reached_by(relays.request_transport(db, c.proxy)), c.request) << c.name;
    const std::optional<TransportConfig> walk = relays.walk_transport(db, c.proxy);
    ASSERT_EQ(walk.has_value(), c.walk.has_value()) << c.name;
    if (walk) {
      EXPECT_EQ(reached_by(*walk), *c.walk) << c.name;
    }
  }
}

// The own mailbox's route: the saved relay, else the first relay of its swarm, else the route
// naming none; its jobs go only where a relay is named and no identity rotation waits for its
// recovery, which a read does not wait for.
TEST(RelayRoute, TheOwnMailboxsJobsAndReadsTakeItsRouteAndJobsWaitForARotationsRecovery) {
  messenger_app::testing::TempDir dir;
  Profile db = profile_over(messenger_app::testing::scratch_db(dir));
  messenger_app::testing::put_text(store_of(db), "my_mailbox", "mb-own");
  std::vector<std::string> log;
  testing::RelaysOver relays;
  relays.log = &log;
  relays.swarm = std::vector<std::string>{};
  EXPECT_EQ(relays.own_route(db, std::nullopt), (RelayTarget{"", TransportConfig::direct()}));
  EXPECT_FALSE(relays.own_jobs_routed(db, std::nullopt));
  EXPECT_EQ(log, (std::vector<std::string>{"remember-pins", "swarm-bases mb-own", "remember-pins",
                                           "swarm-bases mb-own"}));

  relays.swarm = std::vector<std::string>{" ", "https://swarm.example"};
  EXPECT_EQ(relays.own_route(db, std::nullopt).relay, "https://swarm.example");
  EXPECT_TRUE(relays.own_jobs_routed(db, std::nullopt));
  messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey,
                                   R"({"relay_url":"own.example"})");
  EXPECT_EQ(relays.own_route(db, std::nullopt).relay, "https://own.example");

  messenger_app::testing::put(store_of(db), "reg_rotation_recovery_pending.v1", base::Bytes{1});
  EXPECT_FALSE(relays.own_jobs_routed(db, std::nullopt));
  EXPECT_EQ(relays.own_route(db, std::nullopt).relay, "https://own.example");
  messenger_app::testing::put(store_of(db), "reg_rotation_recovery_pending.v1", base::Bytes{0});
  EXPECT_TRUE(relays.own_jobs_routed(db, std::nullopt));
}

}  // namespace
}  // namespace messenger_app::face
