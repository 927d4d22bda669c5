/*
 * Checks how a relay's TLS pin is chosen, remembered and enforced. Pins enter a process-wide book
 * through record or remember_pins; pin_decision then weighs a transport's own pin against the book
 * and yields pinned, unpinned or refused, and relay_client turns a refusal into an error before a
 * request is made. The last test runs against a loopback TLS server and counts connections and
 * handshakes, to show when two clients share a pool. Because the book outlives a test, host names
 * must not be reused between tests unless the shared entry is intended.
 */
#include "messenger_app/swarm_routing/relay_clients.h"

#include <gtest/gtest.h>

#include "http/testing/certificates.h"
#include "http/testing/loopback_server.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_relay_client/response_reading.h"

namespace messenger_app::swarm_routing {
namespace {

namespace rc = messenger_relay_client;
using Pinned = PinDecision::Pinned;
using Unpinned = PinDecision::Unpinned;
using Refused = PinDecision::Refused;

// Gives a pin whose 32 digest bytes are all the fill value, with no next pin, so a mismatch in the
// table below shows which source supplied the pin: 1 to 4 come from the book, 9 from the
// transport.
RelayTlsPin pin_of(uint8_t fill) {
  Sha256 digest{};
  digest.fill(fill);
  return {digest, std::nullopt};
}

TEST(PinDecision, CleartextTlsHostsAndPins) {
  // The book is the process's: each test uses hosts of its own.
  std::pair<std::string, RelayTlsPin> book[] = {
      {"https://book.decision.test", pin_of(1)},
      {"http://cleartext.decision.test", pin_of(2)},
      {"https://127.0.0.1:7443/", pin_of(3)},
      {"https://xyz.onion", pin_of(4)},
  };
  // One book base ends in a slash and is looked up without it; others are looked up with extra
  // slashes or spaces. Both sides therefore have to reduce a base to the same form.
  pin_book().record(book);
  const RelayTlsPin transport = pin_of(9);
  const PinDecision no_tls{Refused{rc::PinRefusedNotHttps{}}};
  const PinDecision no_pin{Refused{rc::PinRefusedNoPin{}}};
  // Host matching differs by purpose. LocalHost counts as loopback whatever its case, but
  // BOOK.decision.test misses the book entry written in lower case. A name that merely begins with
  // localhost is not loopback, and a scheme other than http, such as ftp, falls under the no-pin
  // refusal rather than the not-https one.
  struct Case {
    std::string base;
    bool with_transport_pin;
    PinDecision decision;
  } cases[] = {
      // Cleartext: loopback and onion go unpinned, anything else is refused, book or not.
      {"http://127.0.0.1:8080", false, {Unpinned{}}},
      {"http://127.9.9.9:8080", true, {Unpinned{}}},
      {"http://LocalHost:1", false, {Unpinned{}}},
      {"http://[::1]:1", false, {Unpinned{}}},
      {"http://abcdef.onion", false, {Unpinned{}}},
      {"  http://127.0.0.1:8080", false, {Unpinned{}}},
      {"http://cleartext.decision.test", false, no_tls},
      {"http://cleartext.decision.test", true, no_tls},
      {"http://localhost.decision.test", false, no_tls},
      // TLS: the transport's pin, else the book's, else only loopback and onion unpinned.
      {"https://127.0.0.1:7443", false, {Pinned{pin_of(3)}}},
      {"https://127.0.0.1:7444", false, {Unpinned{}}},
      {"https://127.0.0.1:7444", true, {Pinned{transport}}},
      {"https://xyz.onion", false, {Pinned{pin_of(4)}}},
      {"https://other.onion", false, {Unpinned{}}},
      {"https://book.decision.test", false, {Pinned{pin_of(1)}}},
      {"https://book.decision.test", true, {Pinned{transport}}},
      {"https://book.decision.test/", false, {Pinned{pin_of(1)}}},
      {" https://book.decision.test// ", false, {Pinned{pin_of(1)}}},
      {"https://BOOK.decision.test", false, no_pin},
      {"https://unknown.decision.test", false, no_pin},
      {"https://unknown.decision.test", true, {Pinned{transport}}},
      {"ftp://unknown.decision.test", false, no_pin},
  };
  for (const auto& c : cases) {
    auto decision =
        pin_decision(c.base, c.with_transport_pin ? std::optional(transport) : std::nullopt);
    EXPECT_EQ(decision, c.decision) << c.base << " transport pin " << c.with_transport_pin;
  }
}

TEST(PinBook, RememberedPinsOfListEntries) {
  auto tls = testing::endpoint("tls", "  https://remember.pins.test/ ", {7, 7, 7});
  // An empty key list stands for a relay that declared no TLS key.
  auto keyless = testing::endpoint("keyless", "https://keyless.pins.test", {});
  auto onion_only = testing::endpoint("onion", "");
  onion_only.onion = "abc.onion";
  auto cleartext = testing::endpoint("clear", "http://clear.pins.test");
  Sha256 next{};
  next.fill(0xEE);
  std::vector<messenger_registration::relays::RelayEndpoint> entries = {tls, keyless, onion_only,
                                                                        cleartext};
  // The callback is asked for the next pin of an entry; here just the entry labelled tls has one,
  // so the others must be recorded without it.
  remember_pins(entries, [&](const auto& entry) {
    return entry.label == "tls" ? std::optional(next) : std::nullopt;
  });
  EXPECT_EQ(relay_pin_for_base("https://remember.pins.test"),
            RelayTlsPin::from_descriptor_fields(tls.tls_spki, next));
  // The keyless entry is present in the book but holds no digest. That differs from a missing
  // entry, which reads as nullopt, as for the cleartext base and the empty one below.
  auto keyless_pin = relay_pin_for_base("https://keyless.pins.test");
  ASSERT_TRUE(keyless_pin.has_value());
  EXPECT_EQ(keyless_pin->current, std::nullopt);
  EXPECT_EQ(relay_pin_for_base("http://clear.pins.test"), std::nullopt);
  EXPECT_EQ(relay_pin_for_base(""), std::nullopt);

  // A relay that declared no key is pinned to nothing: its client is refused, never unpinned.
  EXPECT_FALSE(relay_client("https://keyless.pins.test", rc::TransportConfig::direct()));
  // This variant folds the pin refusal into RelayUnavailable, so a caller that handles only
  // RelayClientError needs no separate case for it.
  auto unavailable =
      relay_client_or_unavailable("https://keyless.pins.test", rc::TransportConfig::direct());
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error(),
            rc::RelayClientError(rc::RelayClientError::Kind::RelayUnavailable));

  // The newest pin for a base wins.
  auto again = testing::endpoint("tls", "https://remember.pins.test", {8});
  remember_pins(std::span(&again, 1), no_next_pin);
  // The whole pin is replaced, not merged: the next digest of 0xEE recorded earlier for this base
  // is gone as well.
  EXPECT_EQ(relay_pin_for_base("https://remember.pins.test/"),
            RelayTlsPin::from_descriptor_fields(again.tls_spki, std::nullopt));
}

// The https host here must stay out of the book, since a recorded pin would turn the expected
// refusal into a client.
TEST(RelayClients, RefusalsBeforeAnyRequest) {
  auto refused = relay_client("http://refused.clients.test", rc::TransportConfig::direct());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), rc::RelayConnectRefused{rc::PinRefusedNotHttps{}});
  auto no_pin = relay_client("https://nopin.clients.test", rc::TransportConfig::direct());
  ASSERT_FALSE(no_pin.has_value());
  EXPECT_EQ(no_pin.error(), rc::RelayConnectRefused{rc::PinRefusedNoPin{}});

  // A cleartext loopback base needs no pin, and building the client succeeds without a server
  // being set up on that port. The base comes back without its trailing slash.
  auto unpinned = relay_client("http://127.0.0.1:9/", rc::TransportConfig::direct());
  ASSERT_TRUE(unpinned.has_value());
  EXPECT_EQ(unpinned->base(), "http://127.0.0.1:9");

  // A member's own pin is enforced where the book knows nothing.
  SwarmMember member{"https://member.clients.test", pin_of(5), std::nullopt};
  EXPECT_TRUE(member_client(member, rc::TransportConfig::direct()).has_value());
  EXPECT_EQ(bases_of({}), std::vector<std::string>{});
  SwarmMember second{"https://second.clients.test", pin_of(6), std::nullopt};
  // Bases come out in member order, which callers comparing against a ranking depend on.
  EXPECT_EQ(
      bases_of(std::vector{member, second}),
      (std::vector<std::string>{"https://member.clients.test", "https://second.clients.test"}));
}

// Sends one request and reads the reply to its end. Reading the body matters for the connection
// counts below: an HTTP/1.1 connection cannot carry the next request until the previous response
// has been consumed. TRY returns the first error to the caller.
base::Result<void, rc::RelayClientError> health(const rc::RelayClient& client) {
  auto response = TRY(client.send(rc::RelayRequest::get("/health")));
  TRY(rc::check_status(response));
  TRY(rc::read_capped_body(std::move(response), client.max_body_bytes()));
  return base::ok();
}

TEST(RelayClients, AClientMadeAgainSharesTheConnectionOnlyUnderTheSamePin) {
  namespace t = http::testing;
  const auto relay_cert = t::TestCertificate::make({});
  // Two requests on one kept-alive connection, then the connection closes.
  t::LoopbackServer server(
      [](t::Connection& connection) {
        // The count is tested before the read, so after two replies the handler returns without
        // waiting for a third request. An empty read, meaning no request came, ends the loop
        // early. Content-Length lets the client find the end of the body while the connection
        // stays open.
        for (int i = 0; i < 2 && !connection.read_request().empty(); ++i)
          connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      },
      {.certificate = relay_cert});
  // Builds a direct-call transport whose pin is derived from the certificate's public key; a relay
  // presenting another key fails the handshake.
  auto pinned_to = [](const t::TestCertificate& cert) {
    rc::TransportConfig transport;
    transport.tls_pin = RelayTlsPin::from_descriptor_fields(cert.spki_der(), std::nullopt);
    return transport;
  };

  const auto first = MUST(relay_client(server.base(), pinned_to(relay_cert)));
  ASSERT_TRUE(health(first).has_value());
  // A separate client object with an equal base and pin. Its request is the second one the handler
  // serves, so both counters staying at 1 proves the connection was reused rather than reopened.
  const auto again = MUST(relay_client(server.base(), pinned_to(relay_cert)));
  ASSERT_TRUE(health(again).has_value());
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(server.handshakes(), 1);

  // Another pin gets a pool of its own and its own handshake, which the relay's key fails.
  const auto other = MUST(relay_client(server.base(), pinned_to(t::TestCertificate::make({}))));
  // The pin here comes from a freshly made certificate, not the server's. The error kind says just
  // that the relay is unavailable; tls_pin_refusal is what tells a pin mismatch from a network
  // failure.
  EXPECT_EQ(health(other).error(),
            rc::RelayClientError(rc::RelayClientError::Kind::RelayUnavailable));
  EXPECT_TRUE(other.tls_pin_refusal().has_value());
  // The count rises because the TCP connection is accepted before the TLS handshake fails.
  EXPECT_EQ(server.accepted(), 2);
}

}  // namespace
}  // namespace messenger_app::swarm_routing
