/*
 * Checks how a RelayClient is built from a base address and a TransportConfig, and how it then
 * carries requests. Bad combinations are refused at build time, without a connection. The rules
 * for proxy addresses, timeouts, identifiers and error texts are tested on their own, without a
 * server. The later tests send real requests to loopback servers over plain HTTP, TLS and SOCKS,
 * with fetch turning each outcome into one string. The CA file path is set outside any client, so
 * the test that changes it clears it again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "http/testing/certificates.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace messenger_relay_client {
namespace {

namespace t = http::testing;
using Kind = RelayClientError::Kind;

// Fills the whole hash with one byte value, so different arguments give hashes that are sure to
// differ.
Sha256 some_hash(uint8_t fill) {
  Sha256 hash;
  hash.fill(fill);
  return hash;
}

// Wraps a relay-side refusal, to keep the tables short beside the pin refusals, which are written
// out in full.
RelayConnectRefused relay(Kind kind) { return {RelayClientError(kind)}; }

TEST(RelayClientBuild, RefusesBasesAndSettingsItMustNotUse) {
  auto proxied = TransportConfig::socks5("127.0.0.1:9050", true);
  RelayTlsPin pin{some_hash(1), std::nullopt};
  // Has a next hash but no current one. This counts as no usable pin and must not be taken for a
  // weaker pin.
  RelayTlsPin next_only{std::nullopt, some_hash(2)};
  struct Case {
    const char* name;
    const char* base;
    TransportConfig config;
    std::optional<RelayConnectRefused> refused;
  } cases[] = {
      {"loopback http", "http://127.0.0.1:8090", {}, std::nullopt},
      {"localhost http", "http://localhost:8090/", {}, std::nullopt},
      {"public https", "https://relay.example", {}, std::nullopt},
      {"onion http via proxy", "http://abcdef.onion", proxied, std::nullopt},
      {"onion https via proxy", "https://abcdef.onion", proxied, std::nullopt},
      {"public http", "http://relay.example", {}, relay(Kind::RelayUnavailable)},
      {"public http address", "http://192.0.2.7:8090", {}, relay(Kind::RelayUnavailable)},
      {"upper-case http", "HTTP://relay.example", {}, relay(Kind::RelayUnavailable)},
      {"onion without proxy", "http://abcdef.onion", {}, relay(Kind::ProxyRequired)},
      {"onion https without proxy", "https://ABCDEF.onion/", {}, relay(Kind::ProxyRequired)},
      {"file scheme", "file:///etc/passwd", {}, relay(Kind::RelayUnavailable)},
      {"ftp scheme", "ftp://127.0.0.1/", {}, relay(Kind::RelayUnavailable)},
      {"gopher scheme", "gopher://127.0.0.1:70/", {}, relay(Kind::RelayUnavailable)},
      {"no scheme", "127.0.0.1:8090", {}, relay(Kind::RelayUnavailable)},
      {"not a url", "relay", {}, relay(Kind::RelayUnavailable)},
      {"hosts parsed differently",
       "http://127.0.0.1\\@relay.example/",
       {},
       relay(Kind::RelayUnavailable)},
      {"proxy required, not used",
       "https://relay.example",
       {.proxy_required = true},
       relay(Kind::ProxyRequired)},
      {"proxy used, no address",
       "https://relay.example",
       {.use_proxy = true, .proxy_required = true},
       relay(Kind::ProxyRequired)},
      {"proxy of an unknown scheme", "https://relay.example",
       TransportConfig::socks5("ftp://127.0.0.1:21", true), relay(Kind::ProxyRequired)},
      {"pin on http", "http://127.0.0.1:8090", TransportConfig{}.with_tls_pin(pin),
       RelayConnectRefused{PinRefusedNotHttps{}}},
      {"pin without current", "https://relay.example", TransportConfig{}.with_tls_pin(next_only),
       RelayConnectRefused{PinRefusedNoPin{}}},
      {"pin without current on http", "http://127.0.0.1", TransportConfig{}.with_tls_pin(next_only),
       RelayConnectRefused{PinRefusedNotHttps{}}},
      {"pinned https", "https://relay.example", TransportConfig{}.with_tls_pin(pin), std::nullopt},
  };
  for (const auto& c : cases) {
    auto client = RelayClient::build(c.base, c.config);
    if (!c.refused) {
      EXPECT_TRUE(client.has_value()) << c.name;
      // A successful build has no error to compare, and reading one would be invalid.
      continue;
    }
    ASSERT_FALSE(client.has_value()) << c.name;
    EXPECT_EQ(client.error(), *c.refused) << c.name;
  }
}

TEST(RelayClientBuild, WithTransportGivesOnlyTheRelayError) {
  RelayTlsPin pin{some_hash(1), std::nullopt};
  // with_transport has no room for a pin refusal in its error type, so NotHttps comes out as
  // RelayUnavailable. ProxyRequired is already a relay error and stays as it is.
  auto refused =
      RelayClient::with_transport("http://127.0.0.1", TransportConfig{}.with_tls_pin(pin));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RelayClientError(Kind::RelayUnavailable));
  auto proxy = RelayClient::with_transport("https://relay.example", {.proxy_required = true});
  ASSERT_FALSE(proxy.has_value());
  EXPECT_EQ(proxy.error(), RelayClientError(Kind::ProxyRequired));

  // The pin is passed beside an empty config here, and this variant keeps the exact reason for the
  // refusal.
  auto pinned = RelayClient::with_transport_pinned("http://127.0.0.1", {}, pin);
  ASSERT_FALSE(pinned.has_value());
  EXPECT_EQ(pinned.error(), RelayConnectRefused{PinRefusedNotHttps{}});
}

TEST(RelayClientBuild, KeepsTheBaseWithoutTrailingSlashes) {
  // Three slashes are removed, not just one, so a path such as /health can be appended without
  // doubling the slash.
  auto client = MUST(RelayClient::with_transport("http://127.0.0.1:8090///", {}));
  EXPECT_EQ(client.base(), "http://127.0.0.1:8090");
  EXPECT_EQ(client.max_body_bytes(), kDefaultMaxBodyBytes);
  EXPECT_EQ(client.route(), "direct");
  EXPECT_FALSE(client.tls_pin_refusal().has_value());
  auto proxied =
      MUST(RelayClient::with_transport("http://abc.onion/", TransportConfig::socks5("x:1", true)));
  EXPECT_TRUE(proxied.via_proxy());
  EXPECT_EQ(proxied.route(), "via SOCKS5 proxy");
}

TEST(TransportConfig, ProxyAddressNormalisation) {
  // With socks5h and socks4a the proxy resolves the host name; with socks5 and socks4 the client
  // may look it up itself, which would fail for an onion name and reveal it to the local resolver.
  // Both are therefore rewritten, in any letter case, and an address without a scheme gets
  // socks5h. socks55 stays as it is, so the scheme must match as a whole and not as a prefix.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
      {"  127.0.0.1:9050 \t", "socks5h://127.0.0.1:9050"},
      {"socks5://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
      {"SoCkS5://h:1", "socks5h://h:1"},
      {"socks4://h:1", "socks4a://h:1"},
      {"SOCKS4://h:1", "socks4a://h:1"},
      {"socks5h://h:1", "socks5h://h:1"},
      {"socks4a://h:1", "socks4a://h:1"},
      {"http://h:3128", "http://h:3128"},
      {"socks55://h:1", "socks55://h:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_proxy_url(c.in), c.out) << c.in;
}

TEST(TransportConfig, TimeoutFloors) {
  using std::chrono::seconds;
  // The second duration follows timeout_secs but has a floor: 0 becomes 1 second on a direct
  // route, and 15 becomes 60 through a proxy. A value of 120 is above both floors and stays. The
  // other three depend only on whether a proxy is used.
  struct Case {
    uint64_t timeout_secs;
    bool proxied;
    TransportTimeouts expected;
  } cases[] = {
      {15, false, {seconds(5), seconds(15), seconds(4), seconds(1)}},
      {15, true, {seconds(30), seconds(60), seconds(20), seconds(2)}},
      {0, false, {seconds(5), seconds(1), seconds(4), seconds(1)}},
      {0, true, {seconds(30), seconds(60), seconds(20), seconds(2)}},
      {120, false, {seconds(5), seconds(120), seconds(4), seconds(1)}},
      {120, true, {seconds(30), seconds(120), seconds(20), seconds(2)}},
  };
  for (const auto& c : cases) {
    TransportConfig config{.timeout_secs = c.timeout_secs, .use_proxy = c.proxied};
    EXPECT_EQ(transport_timeouts(config), c.expected) << c.timeout_secs << " " << c.proxied;
  }
}

TEST(TransportConfig, Constructors) {
  auto socks = TransportConfig::socks5("127.0.0.1:9050", true);
  EXPECT_EQ(socks.proxy_url, "127.0.0.1:9050");
  EXPECT_TRUE(socks.use_proxy);
  EXPECT_TRUE(socks.proxy_required);
  EXPECT_EQ(socks.timeout_secs, 15u);
  EXPECT_EQ(socks.max_body_bytes, 8388608u);
  RelayTlsPin pin{some_hash(3), some_hash(4)};
  // with_tls_pin returns a changed copy. The original keeps no pin, as the last line checks, so
  // one config can serve several relays.
  auto pinned = socks.with_tls_pin(pin);
  EXPECT_EQ(pinned.tls_pin, pin);
  EXPECT_EQ(pinned.proxy_url, socks.proxy_url);
  EXPECT_FALSE(socks.tls_pin.has_value());
}

TEST(Identifiers, AreRefusedWhenTheyCouldChangeTheRequest) {
  // A single dot and a percent sign are allowed; it is two dots in a row that are refused below.
  for (const char* good : {"0123abcdef", "mbx_1-2.3", "a.b", "%41"})
    EXPECT_TRUE(check_identifier(good).has_value()) << good;
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. Read as a plain C string, "a\0b" would end at
  // the zero byte and be checked as the harmless "a".
  for (std::string_view bad : {""sv, "a/b"sv, "a?b"sv, "a#b"sv, ".."sv, "a..b"sv, "a\rb"sv,
                               "a\nb"sv, "a\0b"sv, "a\tb"sv, "\x7f"sv}) {
    auto result = check_identifier(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error(), RelayClientError(Kind::Malformed));
  }
}

TEST(RelayClientErrorTest, ReadsAsItsVariantName) {
  EXPECT_EQ(display(RelayClientError::server(503)), "Server(503)");
  EXPECT_EQ(display(Kind::RelayUnavailable), "RelayUnavailable");
  EXPECT_EQ(display(Kind::ProxyRequired), "ProxyRequired");
  // A pin refusal has no kind of its own among the relay errors and becomes RelayUnavailable,
  // while a refusal that already holds a relay error passes through unchanged.
  EXPECT_EQ(RelayConnectRefused{PinRefusedNoPin{}}.into_relay_error(),
            RelayClientError(Kind::RelayUnavailable));
  EXPECT_EQ(relay(Kind::ProxyRequired).into_relay_error(), RelayClientError(Kind::ProxyRequired));
}

TEST(RelayClientErrorTest, ConnectRefusalsReadWithTheirSide) {
  // 64 characters, the length of a SHA-256 hash in hexadecimal.
  std::string key(64, 'a');
  // Unlike display, debug names the side that refused and the variant with its fields. Absent
  // values read None, present ones Some, and a quote inside a value is escaped, so b"c prints as
  // b\"c.
  std::pair<RelayConnectRefused, std::string> cases[] = {
      {relay(Kind::NotFound), "Relay(NotFound)"},
      {RelayConnectRefused{RelayClientError::server(502)}, "Relay(Server(502))"},
      {RelayConnectRefused{PinRefusedNoPin{}}, "TlsPin(NoPin)"},
      {RelayConnectRefused{PinRefusedNotHttps{}}, "TlsPin(NotHttps)"},
      {RelayConnectRefused{PinRefusedMismatch{key, std::nullopt, "b\"c"}},
       "TlsPin(Mismatch { pinned: \"" + key +
           "\", pinned_next: None, presented: Some(\"b\\\"c\") })"},
      {RelayConnectRefused{PinRefusedUnproven{key}},
       "TlsPin(Unproven { pinned: \"" + key + "\" })"},
  };
  for (const auto& [refused, text] : cases) EXPECT_EQ(debug(refused), text);
}

// Runs the same steps as a real caller: send, check the status, read the body under the client's
// cap. A failure returns the error's text in place of the body, so a mismatch in a test shows
// which error occurred. The response is moved only after the status check has used it.
std::string fetch(const RelayClient& client, std::string path) {
  auto response = client.send(RelayRequest::get(std::move(path)));
  if (!response.has_value()) return display(response.error());
  auto status = check_status(*response);
  if (!status.has_value()) return display(status.error());
  auto body = read_capped_body(std::move(response).value(), client.max_body_bytes());
  if (!body.has_value()) return display(body.error());
  return std::string(body->begin(), body->end());
}

TEST(RelayClientTransport, PlainHttpOnLoopback) {
  t::LoopbackServer server(t::respond_with(t::http_response(200, "plain")));
  // The added slash repeats the trimming of the base on a live request, with /health joined to it.
  auto client = MUST(RelayClient::with_transport(server.base() + "/", {}));
  EXPECT_EQ(fetch(client, "/health"), "plain");
}

TEST(RelayClientTransport, UnpinnedLoopbackTlsAcceptsASelfSignedCertificate) {
  t::LoopbackServer server(t::respond_with(t::http_response(200, "local")),
                           {.certificate = t::TestCertificate::make({})});
  // Neither a pin nor a CA file is set here, so nothing configured vouches for the certificate.
  // The request still goes through because the base is a loopback address.
  auto client = MUST(RelayClient::with_transport(server.base(), {}));
  EXPECT_EQ(fetch(client, "/health"), "local");
}

TEST(RelayClientTransport, OnionGoesThroughTheProxyByName) {
  // Shared between the proxy's handler, which notes the targets, and the test, which reads them
  // after the requests.
  auto log = std::make_shared<t::SocksLog>();
  t::LoopbackServer proxy(t::socks5_handler(log, t::respond_with(t::http_response(200, "hidden"))));
  for (const char* form : {"127.0.0.1:%d", "socks5://127.0.0.1:%d", "socks5h://127.0.0.1:%d"}) {
    char address[64];
    // form is the format string, so each entry in the list must hold exactly one %d, filled with
    // the proxy's port.
    std::snprintf(address, sizeof address, form, int(proxy.port()));
    auto client = MUST(RelayClient::with_transport("http://relayxyz.onion:8090",
                                                   TransportConfig::socks5(address, true)));
    EXPECT_EQ(fetch(client, "/health"), "hidden") << form;
  }
  auto targets = log->targets();
  ASSERT_EQ(targets.size(), 3u);
  for (const auto& target : targets) {
    EXPECT_EQ(target.address_type, 3);
    EXPECT_EQ(target.host, "relayxyz.onion");
    EXPECT_EQ(target.port, 8090);
  }
}

// A relay that took the request and said nothing may still act on it; one that could not be
// reached never got it. Both are unanswered.
TEST(RelayClientTransport, ASilenceAfterTheRequestMayHaveArrivedARefusedConnectionDidNot) {
  // Reads the whole request and then stays silent until the client hangs up. The limit of 10
  // seconds is far above the client's timeout of 1, so the client gives up first.
  t::LoopbackServer silent([](t::Connection& connection) {
    (void)connection.read_request();
    (void)connection.wait_for_hang_up(std::chrono::seconds(10));
  });
  TransportConfig quick{.timeout_secs = 1};
  auto waited = MUST(RelayClient::with_transport(silent.base(), quick)).relay_info();
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(waited.error().unanswered());
  EXPECT_TRUE(waited.error().may_have_arrived());

  std::string gone;
  {
    // The inner scope ends the server at once and leaves just its address, where nothing listens
    // any more. Connecting there fails before a request can be sent, hence may_have_arrived is
    // false.
    t::LoopbackServer closed(t::respond_with(t::http_response(200, "ok")));
    gone = closed.base();
  }
  auto refused = MUST(RelayClient::with_transport(gone, quick)).relay_info();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().unanswered());
  EXPECT_FALSE(refused.error().may_have_arrived());
}

TEST(RelayClientTransport, MissingOrBrokenCaFileIsIgnored) {
  t::LoopbackServer server(t::respond_with(t::http_response(200, "ok")));
  std::string garbage = ::testing::TempDir() + "relay_client_garbage_ca.pem";
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // client looks at the file.
  std::ofstream(garbage) << "not a certificate";
  for (const std::string& path : {std::string("/nonexistent/ca.pem"), garbage}) {
    set_tls_ca_file(path);
    // The path is kept as given, without a check that it can be read. An unusable file must not
    // stop a client from being built, pinned or not.
    EXPECT_EQ(tls_ca_file(), path);
    auto client = RelayClient::with_transport(server.base(), {});
    ASSERT_TRUE(client.has_value()) << path;
    EXPECT_EQ(fetch(*client, "/"), "ok") << path;
    // Covers building only: no request is sent to this host.
    auto pinned = RelayClient::with_transport_pinned("https://relay.example", {},
                                                     {some_hash(1), std::nullopt});
    EXPECT_TRUE(pinned.has_value()) << path;
  }
  // An empty path clears the setting. Without this, later tests in the same process would still
  // see the broken file.
  set_tls_ca_file("");
  EXPECT_EQ(tls_ca_file(), std::nullopt);
  std::remove(garbage.c_str());
}

}  // namespace
}  // namespace messenger_relay_client
