/*
 * Tests how a list of candidate relays becomes an onion route of two or three hops with a message
 * lifetime. Fake relays on loopback answer the information request with a key and a lifetime, and
 * their request counts show who was asked. The first groups cover the rules for a single base,
 * then come route building, slow or failing candidates and the memory of silent ones. The later
 * fixture stores the same relays as a mailbox swarm in a scratch database and polls through it, so
 * the swarm must be stored again whenever the relays change.
 */
#include "messenger_app/onion/onion_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "base/encoding.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
namespace routing = messenger_app::swarm_routing;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;

// 14 days in seconds (14 * 86'400). It is both the lifetime used when no hop announces one and the
// ceiling for longer announcements.
constexpr uint32_t kDefaultTtl = 1'209'600;

// A recognisable key for each position: byte b is 0x10 * (i + 1) + b, so key 0 runs from 0x10 to
// 0x2f and key 1 from 0x20 to 0x3f. The cast wraps at 256, so keys repeat after sixteen positions.
std::array<uint8_t, 32> key_of(size_t i) {
  std::array<uint8_t, 32> key;
  for (size_t b = 0; b < key.size(); ++b) key[b] = uint8_t(0x10 * (i + 1) + b);
  return key;
}

// A ttl of 0 stands for a relay that announces no lifetime, and an empty optional for one that has
// no onion key.
FakeAnswer info(std::optional<std::string> onion_key_hex, uint64_t ttl = 0) {
  proto::RelayInfo record;
  record.protocol_version = 3;
  record.message_ttl_secs = ttl;
  record.onion_pubkey = std::move(onion_key_hex);
  return {200, wire_json::to_json(record)};
}

// The transport with onion routing on. The fake relays are admitted under it because they sit on
// loopback.
rc::TransportConfig ghost() {
  rc::TransportConfig transport;
  transport.require_tls_hops = true;
  return transport;
}

std::vector<std::string> bases_of(const std::vector<OnionHop>& hops) {
  std::vector<std::string> out;
  for (const auto& hop : hops) out.push_back(hop.base);
  return out;
}

// The scheme, port, brackets and path are set aside before the suffix is compared, and the
// comparison is case-sensitive. An empty base is simply not an onion.
TEST(HopIsOnion, HostOfTheBase) {
  struct Case {
    const char* base;
    bool onion;
  } cases[] = {
      {"http://abcdefgh.onion:8080/v1/path", true},
      {"abcdefgh.onion", true},
      {"abcdefgh.onion:80", true},
      {"http://[abcdefgh.onion]", true},
      {"[abcdefgh.onion]:9050", true},
      {"https://x.onion.example.com/a.onion", false},  // the path is not the host
      {"http://abcdefgh.ONION", false},
      {"http://abcdefgh.Onion:80", false},
      {"https://relay.example.com", false},
      {"https://relay.example.com:443", false},
      {"http://10.0.0.1:8080", false},
      {"http://[::1]:8080", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hop_is_onion(c.base), c.onion) << c.base;
}

TEST(HopIsTlsOrLoopback, SchemeExactlyOrALoopbackHost) {
  struct Case {
    const char* base;
    bool admitted;
  } cases[] = {
      {"https://relay.example.com", true},  {"HTTPS://relay.example.com", false},
      {"Https://relay.example.com", false}, {"HTTPS://127.0.0.1:9443", true},
      {"http://127.0.0.1:8080", true},      {"http://127.5.6.7", true},
      {"http://localhost:1", true},         {"http://[::1]:8080", true},
      {"http://relay.example.com", false},  {"http://abcdefgh.onion", false},
      {"relay.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hop_is_tls_or_loopback(c.base), c.admitted) << c.base;
}

// Candidate relays on loopback, each answering its information request as it is told.
class OnionRouteBuilding : public ::testing::Test {
 protected:
  // Both vectors grow together, so relays_[i] serves bases_[i] and tests can go from one to the
  // other by index. The base is returned by value and survives later growth of the vector.
  std::string add(FakeAnswer answer) {
    relays_.push_back(std::make_unique<FakeRelay>(std::move(answer)));
    bases_.push_back(relays_.back()->base());
    return bases_.back();
  }
  // The i-th relay with key_of(i) and the given lifetime.
  std::string add_valid(uint64_t ttl = 0) {
    // The size is read before the new relay is pushed, so the key index is the position the relay
    // is about to take.
    return add(info(base::to_hex(key_of(relays_.size())), ttl));
  }
  // How many requests each relay received, in order; each must be an information request.
  std::vector<size_t> asked() const {
    // Counts run from the creation of each relay, so they add up over several attempts in one
    // test.
    std::vector<size_t> out;
    for (const auto& relay : relays_) {
      for (const auto& request : relay->requests()) EXPECT_EQ(request.path, "/v1/relay/info");
      out.push_back(relay->requests().size());
    }
    return out;
  }

  // Held by pointer so that a running relay keeps its address when the vector grows.
  std::vector<std::unique_ptr<FakeRelay>> relays_;
  std::vector<std::string> bases_;
};

// The candidates are asked side by side, each once at the most; the route takes the first three
// in order, and only their lifetimes count.
TEST_F(OnionRouteBuilding, TheFirstThreeCandidatesInOrderEachAskedOnce) {
  add_valid(0);
  add_valid(3'600);
  add_valid(86'400);
  add_valid(2'000'000);  // not a hop: its lifetime does not count
  add_valid(5);
  // The hops announce 0, 3'600 and 86'400, and the largest wins. Had the fourth relay counted, the
  // result would have been the default ceiling instead. The last argument is the allow-onion flag.
  auto route = build_onion_route_with_ttl(bases_, ghost(), false);
  ASSERT_TRUE(route);
  ASSERT_EQ(route->hops.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(route->hops[i].base, bases_[i]);
    EXPECT_EQ(route->hops[i].onion_pubkey, key_of(i));
  }
  EXPECT_EQ(route->ttl_secs, 86'400u);
  const std::vector<size_t> counts = asked();
  for (size_t i = 0; i < counts.size(); ++i) {
    // Candidates past the third may or may not have been asked by the time the route is complete,
    // so for them just the upper bound holds.
    if (i < 3) {
      EXPECT_EQ(counts[i], 1u) << i;
    }
    EXPECT_LE(counts[i], 1u) << i;
  }

  // Two candidates are enough for a route, which then has two hops.
  auto plain = build_onion_route(std::span(bases_).first(2), ghost(), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(bases_of(*plain), (std::vector<std::string>{bases_[0], bases_[1]}));
}

// The route takes the largest lifetime its hops announce, capped at the default; zeros are ignored
// unless nothing else is there. So {10, 2'000'000} is cut to 1'209'600, and {7'200, 0, 60} gives
// 7'200.
TEST_F(OnionRouteBuilding, LifetimesFold) {
  struct Case {
    std::vector<uint64_t> announced;
    uint32_t ttl;
  } cases[] = {
      {{0, 0}, kDefaultTtl},
      {{10, 2'000'000}, kDefaultTtl},
      {{7'200, 0, 60}, 7'200},
  };
  for (const auto& c : cases) {
    // Clearing both vectors restarts the positions, and with them the keys, at 0 for the next
    // case.
    relays_.clear();
    bases_.clear();
    for (uint64_t ttl : c.announced) add_valid(ttl);
    auto route = build_onion_route_with_ttl(bases_, ghost(), false);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->ttl_secs, c.ttl) << ::testing::PrintToString(c.announced);
  }
}

// A base that may not be used refuses the whole list, even behind enough good candidates. This
// differs from a candidate that is admitted but fails when asked, which is passed over.
TEST_F(OnionRouteBuilding, ListsRefusedWholeAskNoRelay) {
  auto a = add_valid();
  auto b = add_valid();
  auto c = add_valid();
  auto d = add_valid();
  const std::string cleartext_onion = "http://abcdefghijklmnop.onion";
  struct Case {
    const char* name;
    std::vector<std::string> bases;
    bool onion_routing;
    bool allow_onion;
  } cases[] = {
      {"no candidates", {}, true, true},
      {"one valid candidate", {a}, true, true},
      {"loopback without onion routing", {a, b}, false, true},
      {"a cleartext onion host among loopback ones", {a, b, c, d, cleartext_onion}, true, true},
      {"a cleartext public host last", {a, b, c, "http://relay.example.com"}, true, false},
      {"a capitalised scheme", {a, "HTTPS://relay.example.com"}, true, false},
  };
  for (const auto& k : cases) {
    rc::TransportConfig transport;
    transport.require_tls_hops = k.onion_routing;
    EXPECT_FALSE(build_onion_route_with_ttl(k.bases, transport, k.allow_onion)) << k.name;
  }
  // Checked once after the loop: the counts add up, so zeros here cover all the cases.
  EXPECT_EQ(asked(), (std::vector<size_t>{0, 0, 0, 0}));
}

TEST_F(OnionRouteBuilding, ACandidateThatFailsIsPassedOverForTheNext) {
  // The key of position 1, where the varied candidate sits, so the case in capitals can be
  // compared with key_of(1) after decoding.
  const std::string hex = base::to_hex(key_of(1));
  std::string capitals;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char ch : hex) capitals.push_back(char(std::toupper(static_cast<unsigned char>(ch))));
  struct Case {
    const char* name;
    std::optional<FakeAnswer> second;  // none: a TLS base without a pin, refused before sending
    bool answers;
  } cases[] = {
      {"an error status", FakeAnswer{500, ""}, false},
      {"a 63-digit key", info(hex.substr(1)), false},
      {"a 65-digit key", info(hex + "0"), false},
      {"a key with a non-hex digit", info("g" + hex.substr(1)), false},
      {"no key", info(std::nullopt), false},
      {"an unreadable record", FakeAnswer{200, "{\"protocol_version\":3"}, false},
      {"a refused client", std::nullopt, false},
      {"a key in capitals", info(capitals), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relays_.clear();
    bases_.clear();
    const std::string first = add_valid();
    if (c.second) {
      add(*c.second);
    } else {
      // This base has no relay behind it, so from here relays_ is one shorter than bases_. The
      // third candidate then takes key_of(1), and the request counts start with a single 2.
      bases_.push_back("https://relay.invalid");
    }
    const std::string second = bases_.back();
    // With only the failing one after it, the first candidate is no route on its own.
    EXPECT_EQ(build_onion_route_with_ttl(bases_, ghost(), false).has_value(), c.answers);
    // Added after the first attempt, so these two relays see one attempt where the earlier ones
    // see two.
    const std::string third = add_valid(600);
    const std::string fourth = add_valid(60);

    auto route = build_onion_route_with_ttl(bases_, ghost(), false);
    ASSERT_TRUE(route);
    const std::vector<std::string> hops =
        c.answers ? std::vector{first, second, third} : std::vector{first, third, fourth};
    EXPECT_EQ(bases_of(route->hops), hops);
    EXPECT_EQ(route->hops[0].onion_pubkey, key_of(0));
    if (c.answers) {
      EXPECT_EQ(route->hops[1].onion_pubkey, key_of(1));
    }
    // Both outcomes lead to the same lifetime: the hops announce {0, 0, 600} when the second
    // answers and {0, 600, 60} when it does not.
    EXPECT_EQ(route->ttl_secs, 600u);
    // Each candidate was asked once per attempt at the most, the fourth at least where it took
    // a place.
    const std::vector<size_t> counts = asked();
    // The first relay is asked in both attempts, and so is the second where it exists.
    std::vector<size_t> expected = c.second ? std::vector<size_t>{2, 2} : std::vector<size_t>{2};
    expected.push_back(1);
    // When the second candidate answers, the fourth is not needed and may have been asked or not.
    // The clamp accepts a count of 0 or 1, whereas 2 would be compared with 1 and fail.
    expected.push_back(c.answers ? std::min<size_t>(counts.back(), 1) : 1);
    EXPECT_EQ(counts, expected);
  }
}

// A candidate that takes the request and never answers, as one cut off, is passed over once
// two others answered and the hedge passed, well before its stall would end the request: with
// a fourth candidate the route still has three hops, without one it has the two that answered.
// The attempt keeps it as silent, and its next route asks it last and does not wait for it.
TEST_F(OnionRouteBuilding, ACandidateThatNeverAnswersCostsTheHedgeNotTheStall) {
  for (const bool fourth : {true, false}) {
    relays_.clear();
    bases_.clear();
    const std::string first = add_valid();
    const std::string cut = add_valid();
    // Holds the relay's first request open; the callback has nothing to do, as the test just needs
    // the silence.
    relays_.back()->stop_at_request(1, [] {});
    // The silent relay is left out of the expected hops, which keep the order of the list.
    std::vector<std::string> expected = {first, add_valid()};
    if (fourth) expected.push_back(add_valid());
    // Fresh for each pass, so the first attempt knows nothing yet and has to wait out the hedge.
    SilentRelays silent;
    const auto started = std::chrono::steady_clock::now();
    auto route = build_onion_route_with_ttl(bases_, ghost(), false, {}, &silent);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(route) << "fourth " << fourth;
    EXPECT_EQ(bases_of(route->hops), expected);
    // The lower bound shows that the slow candidate was given its chance, the upper one that the
    // route did not wait for the request to time out.
    EXPECT_GE(took, rc::transport_timeouts(ghost()).hedge);
    EXPECT_LT(took, rc::transport_timeouts(ghost()).stall) << "fourth " << fourth;
    EXPECT_TRUE(silent.contains(cut)) << "fourth " << fourth;
    EXPECT_FALSE(silent.contains(first)) << "fourth " << fourth;

    // The earlier call covered request 1; the next attempt's request to this relay would be its
    // second, so that one is held too. An answer here would hide whether the route waits.
    relays_[1]->stop_at_request(2, [] {});
    const auto again = std::chrono::steady_clock::now();
    auto next = build_onion_route_with_ttl(bases_, ghost(), false, {}, &silent);
    ASSERT_TRUE(next) << "fourth " << fourth;
    EXPECT_EQ(bases_of(next->hops), expected);
    // Shorter than the hedge, which is possible just because the silent relay is already known and
    // not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - again, rc::transport_timeouts(ghost()).hedge)
        << "fourth " << fourth;
  }
}

// The memory of the thread (an identity's worker) carries a candidate that gave no answer to the
// routes of its next attempts: asked last and not waited for, until its time is up. Without the
// memory, and on another thread, every attempt starts afresh.
TEST_F(OnionRouteBuilding, AThreadsMemoryCarriesASilentCandidateToItsLaterRoutes) {
  const std::string first = add_valid();
  const std::string cut = add_valid();
  relays_.back()->stop_at_request(1, [] {});
  const std::string third = add_valid();
  const std::string fourth = add_valid();
  const auto hedge = rc::transport_timeouts(ghost()).hedge;
  {
    // Constructing the object makes it the current thread's memory, and leaving the scope takes it
    // away again. The route builder finds it there without being handed it as an argument.
    SilentCandidates memory;
    EXPECT_EQ(SilentCandidates::on_this_thread(), &memory);
    ASSERT_TRUE(build_onion_route_with_ttl(bases_, ghost(), false));
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(memory.contains(cut, now));
    EXPECT_FALSE(memory.contains(first, now));
    // Expiry is tested by asking about a later time rather than by sleeping. The entry was made
    // before now, so it has run out by now plus the full memory span.
    EXPECT_FALSE(memory.contains(cut, now + kSilentCandidateMemory));

    relays_[1]->stop_at_request(2, [] {});
    const auto again = std::chrono::steady_clock::now();
    auto next = build_onion_route_with_ttl(bases_, ghost(), false);
    ASSERT_TRUE(next);
    EXPECT_EQ(bases_of(next->hops), (std::vector<std::string>{first, third, fourth}));
    EXPECT_LT(std::chrono::steady_clock::now() - again, hedge);
    // Joined at once, so the other thread's check is finished while the memory still exists on
    // this one.
    std::thread([&] { EXPECT_EQ(SilentCandidates::on_this_thread(), nullptr); }).join();
  }
  EXPECT_EQ(SilentCandidates::on_this_thread(), nullptr);
}

// Both groups keep their order: with a, c and e failed, b and d move to the front and a, c, e
// follow. No candidate is dropped, so a short list can still make a route.
TEST(CandidatesAfterFailure, TheFailedRoutesRelaysGoLast) {
  const std::vector<std::string> bases = {"a", "b", "c", "d", "e"};
  auto hops = [](std::vector<std::string> names) {
    std::vector<OnionHop> out;
    // The same key for all hops will do, because the expected order depends on the bases alone.
    for (auto& name : names) out.push_back(OnionHop{std::move(name), key_of(0)});
    return out;
  };
  struct Case {
    std::vector<std::string> failed;
    std::vector<std::string> next;
  } cases[] = {
      {{"a", "b", "c"}, {"d", "e", "a", "b", "c"}},
      {{"a", "c", "e"}, {"b", "d", "a", "c", "e"}},
      {{"x", "y"}, {"a", "b", "c", "d", "e"}},  // relays that are no candidates change nothing
      {{}, {"a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(candidates_after_failure(bases, hops(c.failed)), c.next)
        << ::testing::PrintToString(c.failed);
}

// Onion services reached through a SOCKS5 proxy that answers for every host it is asked for.
TEST(OnionRouteOverProxy, AnAllOnionListIsAdmittedWithoutOnionRouting) {
  auto log = std::make_shared<http::testing::SocksLog>();
  http::testing::LoopbackServer proxy(
      http::testing::socks5_handler(log, [](http::testing::Connection& connection) {
        std::string request = connection.read_request();
        // The proxy plays both relays and tells them apart by the Host header. The second gets
        // key_of(1) and 3'600 * 2 = 7'200 seconds, which is the larger lifetime and so the one
        // expected below.
        size_t which = request.find("Host: second") != std::string::npos ? 1 : 0;
        const auto answer = info(base::to_hex(key_of(which)), 3'600 * (which + 1));
        connection.write(http::testing::http_response(answer.status, answer.body));
      }));
  rc::TransportConfig transport;
  transport.use_proxy = true;
  // With socks5h the proxy resolves the host name, which onion names need because ordinary DNS
  // does not know them.
  transport.proxy_url = "socks5h://127.0.0.1:" + std::to_string(proxy.port());
  const std::vector<std::string> bases = {"http://first.onion", "http://second.onion:8080"};

  auto route = build_onion_route_with_ttl(bases, transport, true);
  ASSERT_TRUE(route);
  EXPECT_EQ(bases_of(route->hops), bases);
  EXPECT_EQ(route->hops[0].onion_pubkey, key_of(0));
  EXPECT_EQ(route->hops[1].onion_pubkey, key_of(1));
  EXPECT_EQ(route->ttl_secs, 7'200u);
  auto targets = log->targets();
  ASSERT_EQ(targets.size(), 2u);
  // The candidates are asked side by side: the proxy sees them in either order.
  std::sort(targets.begin(), targets.end(),
            [](const auto& a, const auto& b) { return a.host < b.host; });
  EXPECT_EQ(targets[0].host, "first.onion");
  // The first base names no port, so the default of http applies.
  EXPECT_EQ(targets[0].port, 80);
  EXPECT_EQ(targets[1].host, "second.onion");
  EXPECT_EQ(targets[1].port, 8080);

  // Without the allow-onion flag the same list is not admitted at all.
  EXPECT_FALSE(build_onion_route_with_ttl(bases, transport, false));
  // Still the two connections of the first call: the refused list opened none.
  EXPECT_EQ(log->targets().size(), 2u);
}

// A profile whose mailbox swarm is a chain swarm of fake relays.
class GhostRoute : public OnionRouteBuilding {
 protected:
  static constexpr std::string_view kMailbox = "mailbox-of-bob";

  // Writes the current bases_ as the swarm, named relay0, relay1 and so on, since the size is read
  // before each push. Call it again after changing bases_, or the database keeps describing the
  // former relays. A failed assertion here leaves just this helper, not the calling test.
  void store_swarm() {
    std::vector<routing::testing::RelayEndpoint> entries;
    for (const auto& base : bases_)
      entries.push_back(routing::testing::endpoint("relay" + std::to_string(entries.size()), base));
    ASSERT_TRUE(
        routing::store_chain_swarm(db_, routing::testing::fresh_chain_swarm(std::move(entries)))
            .has_value());
  }
  // The swarm's members in the order the resolution gives them. Tests take their expected hops
  // from here because that order need not be the order in which relays were added.
  std::vector<std::string> member_bases() {
    return routing::swarm_bases(db_, kMailbox, false).value();
  }

  messenger_app::testing::TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(GhostRoute, DirectWithoutOnionRoutingAndNoRequest) {
  add_valid();
  add_valid();
  store_swarm();
  auto [route, ttl] = ghost_poll_route_with_ttl(db_, kMailbox, rc::TransportConfig::direct());
  EXPECT_TRUE(std::holds_alternative<GhostPollRoute::Direct>(route.value));
  EXPECT_EQ(ttl, kDefaultTtl);
  EXPECT_EQ(asked(), (std::vector<size_t>{0, 0}));
}

TEST_F(GhostRoute, NoRouteWithoutASwarm) {
  // Nothing was stored. With onion routing on the result is NoRoute and not Direct, so a caller
  // can tell a missing route from a permitted direct poll.
  auto [route, ttl] = ghost_poll_route_with_ttl(db_, kMailbox, ghost());
  EXPECT_TRUE(std::holds_alternative<GhostPollRoute::NoRoute>(route.value));
  EXPECT_EQ(ttl, kDefaultTtl);
}

TEST_F(GhostRoute, ARouteThroughTheSwarmInMemberOrderPassingOverMembersThatDoNotAnswer) {
  for (uint64_t ttl : {60, 600, 6'000, 60, 60}) add_valid(ttl);
  store_swarm();
  const auto members = member_bases();
  ASSERT_EQ(members.size(), 5u);

  auto [route, ttl] = ghost_poll_route_with_ttl(db_, kMailbox, ghost());
  auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value);
  ASSERT_TRUE(onion);
  EXPECT_EQ(bases_of(onion->hops), std::vector(members.begin(), members.begin() + 3));

  // Members whose relays refuse to describe themselves are passed over; with one left there
  // is no route.
  auto refuse = [&](const std::string& member) {
    // Looks the member up by base, because positions in the member list do not match those in
    // bases_.
    const size_t i = size_t(std::find(bases_.begin(), bases_.end(), member) - bases_.begin());
    // The new relay starts before the old one is destroyed, so the two cannot share a port and the
    // base changes. That is why the swarm is stored again afterwards.
    relays_[i] = std::make_unique<FakeRelay>(FakeAnswer{503, ""});
    bases_[i] = relays_[i]->base();
    store_swarm();
  };
  refuse(members[1]);
  refuse(members[3]);
  auto left = member_bases();
  // The replaced relays have new bases and drop out here, leaving 5 - 2 = 3 members that answer,
  // in the order of the newly stored swarm.
  std::erase_if(left, [&](const std::string& base) {
    return std::find(members.begin(), members.end(), base) == members.end();
  });
  ASSERT_EQ(left.size(), 3u);
  // Kept in a variable because get_if returns a pointer into it.
  auto passing = ghost_poll_route(db_, kMailbox, ghost());
  onion = std::get_if<GhostPollRoute::Onion>(&passing.value);
  ASSERT_TRUE(onion);
  EXPECT_EQ(bases_of(onion->hops), left);

  // Of the three answering members one remains, and a route needs two.
  refuse(left[0]);
  refuse(left[1]);
  EXPECT_TRUE(std::holds_alternative<GhostPollRoute::NoRoute>(
      ghost_poll_route(db_, kMailbox, ghost()).value));
}

TEST_F(GhostRoute, AnotherPollRouteEndsOnEveryOtherMemberInTurn) {
  for (int i = 0; i < 5; ++i) add_valid(600);
  store_swarm();
  const auto members = member_bases();
  auto first = std::get<GhostPollRoute::Onion>(ghost_poll_route(db_, kMailbox, ghost()).value).hops;
  ASSERT_EQ(first.back().base, members[2]);

  std::set<std::string> terminals;
  // The terminal varies from call to call, so the test collects the ones it sees. If the four are
  // equally likely, the chance that 80 draws miss one is about 4 * 0.75^80, well below one in a
  // billion.
  for (int i = 0; i < 80; ++i) {
    auto other = another_poll_route(db_, kMailbox, ghost(), first);
    ASSERT_TRUE(other);
    ASSERT_GE(other->size(), 2u);
    EXPECT_NE(other->back().base, first.back().base);
    terminals.insert(other->back().base);
  }
  EXPECT_EQ(terminals, (std::set<std::string>{members[0], members[1], members[3], members[4]}));

  // No alternative exists without onion routing, nor when there is no first route to differ from.
  EXPECT_FALSE(another_poll_route(db_, kMailbox, rc::TransportConfig::direct(), first));
  EXPECT_FALSE(another_poll_route(db_, kMailbox, ghost(), {}));
  // Three members: the two the first route does not end on; two: none.
  for (size_t size : {3, 2}) {
    // Shrinks the swarm from five relays to three and then two. The first route is built again
    // because its terminal depends on the stored members.
    relays_.resize(size);
    bases_.resize(size);
    store_swarm();
    first = std::get<GhostPollRoute::Onion>(ghost_poll_route(db_, kMailbox, ghost()).value).hops;
    auto other = another_poll_route(db_, kMailbox, ghost(), first);
    // Leaving out the first route's terminal keeps two of three members, enough for a route, but
    // one of two, which is not.
    ASSERT_EQ(other.has_value(), size == 3);
    if (other) {
      auto others = member_bases();
      std::erase(others, first.back().base);
      // Compared as sets, since either of the two remaining members may be the terminal.
      EXPECT_EQ(std::set(others.begin(), others.end()),
                (std::set<std::string>{(*other)[0].base, (*other)[1].base}));
    }
  }
}

}  // namespace
}  // namespace messenger_app::messaging
