#include "messenger_relay_server/forward_policy.h"

#include <gtest/gtest.h>

#include "messenger_relay_server/testing/env_guard.h"

namespace messenger_relay_server {
namespace {

TEST(HopOrigin, ReadsOnlyPlainHttpBases) {
  struct Case {
    const char* base;
    std::optional<HopOrigin> origin;
  };
  const Case kCases[] = {
      {"https://Relay.Example", HopOrigin{"https", "relay.example", 443, ""}},
      {"HTTPS://relay.example:8443/", HopOrigin{"https", "relay.example", 8443, ""}},
      {"http://127.0.0.1:9000", HopOrigin{"http", "127.0.0.1", 9000, ""}},
      {"https://[::1]:7000", HopOrigin{"https", "::1", 7000, ""}},
      {"https://relay.example/tavrin//", HopOrigin{"https", "relay.example", 443, "/tavrin"}},
      {"https://0x7f.1:80", HopOrigin{"https", "127.0.0.1", 80, ""}},
      {"ftp://relay.example", std::nullopt},
      {"relay.example", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@relay.example", std::nullopt},
      {"https://relay.example:8443@evil.example", std::nullopt},
      {"https://relay.example?x=1", std::nullopt},
      {"https://relay.example#f", std::nullopt},
      {"https://relay.example/a/../b", std::nullopt},
      {"https://relay.example/%2e", std::nullopt},
      {"https://relay.example:0", std::nullopt},
      {"https://relay.example:65536", std::nullopt},
      {"https://relay.example:", std::nullopt},
      {"https://relay.example:+80", std::nullopt},
      {"https://relay.example\\evil", std::nullopt},
      {"https://relay .example", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(hop_origin(c.base), c.origin) << c.base;
  EXPECT_EQ(hop_origin("https://[::1]:443/x/")->base(), "https://[::1]/x");
  EXPECT_EQ(hop_origin("http://relay.example:8080")->base(), "http://relay.example:8080");
}

ForwardHops listed(std::initializer_list<const char*> bases) {
  std::vector<AllowedHop> out;
  for (const char* base : bases) out.push_back({*hop_origin(base), std::nullopt});
  return ForwardHops(std::move(out));
}

TEST(ForwardAllowed, HostSchemeAndPortMustMatchAnEntry) {
  auto allowlist = listed({"https://relay.example:8443", "http://hidden.onion"});
  struct Case {
    const char* next;
    bool loopback_flag;
    std::optional<ForwardRefusal> refusal;
  };
  const Case kCases[] = {
      {"https://relay.example:8443", false, std::nullopt},
      {"https://RELAY.example:8443/", false, std::nullopt},
      {"http://hidden.onion:80", false, std::nullopt},
      {"https://relay.example", false, ForwardRefusal::NotPermitted},
      {"https://relay.example:22", false, ForwardRefusal::NotPermitted},
      {"https://relay.example:9190", false, ForwardRefusal::NotPermitted},
      {"http://relay.example:8443", false, ForwardRefusal::NotPermitted},
      {"https://relay.example:8443/v1/internal", false, ForwardRefusal::NotPermitted},
      {"https://other.example:8443", false, ForwardRefusal::NotPermitted},
      {"http://127.0.0.1:6379", false, ForwardRefusal::LoopbackNeedsFlag},
      {"http://localhost:8090", false, ForwardRefusal::LoopbackNeedsFlag},
      {"https://[::1]:8090", false, ForwardRefusal::LoopbackNeedsFlag},
      {"http://127.0.0.1:8091", true, std::nullopt},
      {"not a url", true, ForwardRefusal::EmptyHost},
      {"https://user@relay.example:8443", false, ForwardRefusal::EmptyHost},
      {"", false, ForwardRefusal::EmptyHost},
  };
  for (const auto& c : kCases) {
    auto allowed = forward_allowed(c.next, c.loopback_flag, allowlist);
    if (c.refusal) {
      ASSERT_FALSE(allowed.has_value()) << c.next;
      EXPECT_EQ(allowed.error(), *c.refusal) << c.next;
    } else {
      EXPECT_TRUE(allowed.has_value()) << c.next;
    }
  }
  EXPECT_EQ(forward_allowed("https://RELAY.example:8443/", false, allowlist)->base,
            "https://relay.example:8443");
  EXPECT_EQ(display(ForwardRefusal::NotPermitted),
            "forward target not permitted by accepted descriptors or fallback allowlist");
}

TEST(ForwardAllowlist, PeersComeFirstAndTheFallbackIsReadAsWritten) {
  EnvGuard env;
  env.set("TAVRIN_RELAY_FORWARD_ALLOWLIST", " a.example , ,B.example,http://c.example:8080 ");
  auto fallback = forward_allowlist({});
  ASSERT_EQ(fallback.size(), 3u);
  EXPECT_EQ(fallback[0].origin, (HopOrigin{"https", "a.example", 443, ""}));
  EXPECT_EQ(fallback[1].origin, (HopOrigin{"https", "B.example", 443, ""}));
  EXPECT_EQ(fallback[2].origin, (HopOrigin{"http", "c.example", 8080, ""}));
  const ForwardHops fallback_hops(fallback);
  EXPECT_TRUE(forward_allowed("https://a.example", false, fallback_hops).has_value());
  EXPECT_FALSE(forward_allowed("https://a.example:8443", false, fallback_hops).has_value());
  EXPECT_FALSE(forward_allowed("https://b.example", false, fallback_hops).has_value());

  messenger_relay_client::RelayTlsPin pin;
  pin.next = messenger_relay_client::Sha256{};
  AcceptedPeer peer{"ab", "https://peer.example:8443/", std::string("http://peer.onion"), pin};
  const ForwardHops from_peers(forward_allowlist({peer}));
  ASSERT_EQ(from_peers.size(), 2u);
  EXPECT_FALSE(forward_allowed("https://a.example", false, from_peers).has_value());
  auto target = forward_allowed("https://peer.example:8443", false, from_peers);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->pin, pin);
  EXPECT_EQ(forward_allowed("http://peer.onion", false, from_peers)->pin, std::nullopt);

  // A peer on this machine over plain HTTP names no TLS key: it is reached without a pin, since
  // a pin of nothing would refuse the connection.
  AcceptedPeer plain{"cd", "http://127.0.1.7:8090", std::nullopt,
                     messenger_relay_client::RelayTlsPin::from_descriptor_fields({}, std::nullopt)};
  auto hop =
      forward_allowed("http://127.0.1.7:8090", true, ForwardHops(forward_allowlist({plain})));
  ASSERT_TRUE(hop.has_value());
  EXPECT_EQ(hop->pin, std::nullopt);
}

// The accepted peers are read, and their hops derived, once per roster generation: forwards in
// between share one allowlist; a peer accepted since is allowed once the generation moved; with
// no peer, the fallback is read from the environment as often.
TEST(ForwardHops, DerivedOncePerGenerationAndShared) {
  EnvGuard env;
  env.unset("TAVRIN_RELAY_FORWARD_ALLOWLIST");
  std::vector<AcceptedPeer> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back({"p" + std::to_string(i), "https://peer-" + std::to_string(i) + ".example"});
  }
  size_t reads = 0;
  uint64_t generation = 1;
  ReplicaRoster roster;
  roster.accepted_peers = [&] {
    ++reads;
    return peers;
  };
  roster.generation = [&] { return generation; };
  roster.rederive_after = std::chrono::milliseconds(0);

  auto first = forward_hops(roster);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(forward_hops(roster), first);
    EXPECT_TRUE(forward_allowed("https://peer-2.example", false, *forward_hops(roster)));
  }
  EXPECT_EQ(reads, 1u);
  peers.push_back({"p3", "https://peer-3.example"});
  EXPECT_FALSE(forward_allowed("https://peer-3.example", false, *forward_hops(roster)));
  ++generation;
  EXPECT_TRUE(forward_allowed("https://peer-3.example", false, *forward_hops(roster)));
  EXPECT_EQ(reads, 2u);

  peers.clear();
  ++generation;
  env.set("TAVRIN_RELAY_FORWARD_ALLOWLIST", "a.example");
  EXPECT_TRUE(forward_allowed("https://a.example", false, *forward_hops(roster)));
  env.set("TAVRIN_RELAY_FORWARD_ALLOWLIST", "b.example");
  auto fallback = forward_hops(roster);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(forward_hops(roster), fallback);
  EXPECT_TRUE(forward_allowed("https://a.example", false, *fallback));
  EXPECT_EQ(reads, 3u);
  ++generation;
  EXPECT_FALSE(forward_allowed("https://a.example", false, *forward_hops(roster)));
  EXPECT_TRUE(forward_allowed("https://b.example", false, *forward_hops(roster)));
  EXPECT_EQ(reads, 4u);
}

TEST(ForwardRate, FixedWindowPerCalendarMinute) {
  ForwardRateWindow window;
  EXPECT_TRUE(window.admit(2, 100));
  EXPECT_TRUE(window.admit(2, 100));
  EXPECT_FALSE(window.admit(2, 100));
  EXPECT_FALSE(window.admit(2, 100));
  EXPECT_TRUE(window.admit(2, 101));
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(window.admit(0, 101));
  EXPECT_TRUE(window.admit(2, 101));
  EXPECT_FALSE(window.admit(2, 101));
}

TEST(ForwardRate, LimitFromTheEnvironment) {
  EnvGuard env;
  struct Case {
    const char* value;
    uint64_t limit;
  };
  for (const auto& c : {Case{"2", 2}, Case{"+7", 7}, Case{"0", 0}, Case{"-1", 600}, Case{" 5", 600},
                        Case{"", 600}, Case{"many", 600}}) {
    env.set("TAVRIN_RELAY_FORWARD_MAX_PER_MIN", c.value);
    EXPECT_EQ(forward_rate_limit(), c.limit) << c.value;
  }
  env.unset("TAVRIN_RELAY_FORWARD_MAX_PER_MIN");
  EXPECT_EQ(forward_rate_limit(), 600u);
}

}  // namespace
}  // namespace messenger_relay_server
