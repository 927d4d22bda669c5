/*
 * Drives GatewayClient against scripted loopback gateways and checks what each kind of answer or
 * failure turns into. An endpoint call such as network_relays first fetches /server/info, sets a
 * latch once that passes, then fetches its own path, maps the status and reads the body under a
 * size cap. raw_get is the layer below: it skips the server check and hands back the response with
 * any status, and the body readers then take that response. The tests go through these layers,
 * down to broken transports and TLS keys that do not match the pin.
 */
#include <gtest/gtest.h>

#include <stop_token>

#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"

namespace messenger_gateway_client {
namespace {

namespace t = http::testing;
using Kind = GatewayError::Kind;
using testing::FakeAnswer;
using testing::FakeGateway;

// Writes the answer by hand, so that odd, repeated or false Content-Length lines reach the client
// as they are. Each line in head_lines must bring its own CRLF, and nothing compares the lengths
// it declares with the body.
std::string raw_answer(std::string_view head_lines, std::string_view body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(head_lines) +
         "Connection: close\r\n\r\n" + std::string(body);
}

// Plain and TLS gateways alike: the server check runs once per client.
TEST(GatewayGet, FirstGetChecksTheServerOnce) {
  for (bool tls : {false, true}) {
    auto gateway = tls ? std::make_unique<FakeGateway>(t::TestCertificate::make({}))
                       : std::make_unique<FakeGateway>();
    gateway->answer_json("/network/relays", "{}");
    GatewayClient client = gateway->client();
    ASSERT_TRUE(client.network_relays().has_value()) << tls;
    // The first call costs two requests and the second only one, three in total, because the latch
    // then stands for the server check.
    EXPECT_EQ(gateway->paths(), (std::vector<std::string>{"/server/info", "/network/relays"}));
    EXPECT_TRUE(client.server_checked());
    ASSERT_TRUE(client.network_relays().has_value());
    EXPECT_EQ(gateway->paths().size(), 3u) << tls;
    // Index 1 is the endpoint request itself; index 0 is the server check.
    EXPECT_EQ(gateway->requests()[1].method, "GET");
    EXPECT_EQ(gateway->requests()[1].body, "");
  }
}

// A failed check must neither set the latch nor be remembered: the endpoint stays unasked, and
// each later call asks /server/info afresh.
TEST(GatewayGet, AFailedServerCheckFetchesNothingAndRunsAgain) {
  struct Case {
    const char* name;
    FakeAnswer info;
    // The error of the check becomes the error of the endpoint call. A network label that is not
    // accepted gives ChainMismatch, an unknown or absent genesis GenesisMismatch, and a retired
    // genesis an error that carries its label.
    GatewayError error;
  } cases[] = {
      {"foreign genesis",
       {.body = testing::server_info_body("testnet", std::string(64, 'e'))},
       Kind::GenesisMismatch},
      {"no genesis",
       {.body = testing::server_info_body("testnet", std::nullopt)},
       Kind::GenesisMismatch},
      {"retired genesis",
       {.body = testing::server_info_body("test", testing::kRetiredProfile.genesis_hex)},
       GatewayError::retired_chain(testing::kRetiredProfile.label)},
      {"main network", {.body = testing::server_info_body("mainnet")}, Kind::ChainMismatch},
      {"server info 503", {.status = 503, .body = "{}"}, GatewayError::status(503)},
      {"server info not json", {.body = "<html>"}, Kind::Malformed},
      {"best height missing", {.body = R"({"network":"test"})"}, Kind::Malformed},
  };
  for (const auto& c : cases) {
    FakeGateway gateway;
    gateway.answer("/server/info", c.info);
    gateway.answer_json("/network/relays", "{}");
    GatewayClient client = gateway.client();
    EXPECT_EQ(client.network_relays().error(), c.error) << c.name;
    // Repeated on purpose: the second call has to make a second /server/info request, which the
    // path list below counts.
    EXPECT_EQ(client.network_relays().error(), c.error) << c.name;
    EXPECT_EQ(gateway.paths(), (std::vector<std::string>{"/server/info", "/server/info"}))
        << c.name;
    EXPECT_FALSE(client.server_checked()) << c.name;
    // The gateway mends its answer; the next request checks again and passes.
    gateway.answer_json("/server/info", testing::server_info_body());
    EXPECT_TRUE(client.network_relays().has_value()) << c.name;
  }
}

TEST(GatewayGet, ServerInfoPassesItsRecordOn) {
  FakeGateway gateway;
  // The label has mixed case, the genesis a space at each end, and there is a field the client
  // does not know; none of these is an error. The best height is 2^64-1, the largest that fits.
  gateway.answer_json("/server/info", R"({"network":"tavrin-TESTNET","genesis_hash":" )" +
                                          testing::kAcceptedProfile.genesis_hex +
                                          R"( ","best_height":18446744073709551615,"unknown":[1],)"
                                          R"("sapling_sighash_network_id":4294967295,)"
                                          R"("sapling_sighash_activation_height":null})");
  GatewayClient client = gateway.client();
  ServerInfo info = MUST(client.server_info());
  EXPECT_EQ(info.best_height, UINT64_MAX);
  // The body leaves this field out, and it reads as 0, whereas the null sighash height below reads
  // as nullopt.
  EXPECT_EQ(info.sapling_activation_height, 0u);
  EXPECT_EQ(info.sapling_sighash_network_id, 4294967295u);
  EXPECT_EQ(info.sapling_sighash_activation_height, std::nullopt);
  EXPECT_FALSE(client.server_checked());  // only get sets the latch
  // Each body breaks one rule: a number sent as a string, a repeated key even with equal values, a
  // negative height, and 4294967296, one more than 32 bits hold. Nothing is coerced or cut to fit.
  for (const char* body :
       {R"({"network":"test","best_height":"5"})",
        R"({"network":"test","best_height":1,"best_height":1})",
        R"({"network":"test","best_height":-1})",
        R"({"network":"test","best_height":1,"sapling_sighash_network_id":4294967296})"}) {
    gateway.answer_json("/server/info", body);
    EXPECT_EQ(client.server_info().error(), GatewayError(Kind::Malformed)) << body;
  }
}

// Redirect codes are reported like any other status outside 200 to 299, even when the body would
// parse.
TEST(GatewayGet, StatusOutsideTwoHundredsIsStatus) {
  for (int status : {300, 301, 304, 404, 500, 503}) {
    FakeGateway gateway;
    gateway.answer("/network/relays", {.status = status, .body = "{}"});
    auto result = gateway.client().network_relays();
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error(), GatewayError::status(uint16_t(status)));
  }
  // 299 is the last status that still counts as success.
  FakeGateway gateway;
  gateway.answer("/network/relays", {.status = 299, .body = "{}"});
  EXPECT_TRUE(gateway.client().network_relays().has_value());
}

// The cap's edges, with the answer's head written byte for byte.
TEST(GatewayCappedBody, ContentLengthAndCapEdges) {
  // Trailing spaces are valid after a JSON value, so "{}" can be padded to any length. A refusal
  // below then comes from the length rules and not from the parser.
  std::string body100(100, ' ');
  body100.replace(0, 2, "{}");
  std::string body150(150, ' ');
  body150.replace(0, 2, "{}");
  // Lengths that agree count as one, so "100, 100" and two equal headers are read, while "100,
  // 200" is refused. A declared 200 is over the cap of 150 and is refused although only 100 bytes
  // follow. For chunked answers the sum counts: 70 + 80 = 150 passes, 150 + 1 = 151 does not.
  struct Case {
    const char* name;
    std::string raw;
    bool read;
  } cases[] = {
      {"100", raw_answer("Content-Length: 100\r\n", body100), true},
      {"+100", raw_answer("Content-Length: +100\r\n", body100), true},
      {"100, 100", raw_answer("Content-Length: 100, 100\r\n", body100), true},
      {"two headers", raw_answer("Content-Length: 100\r\nContent-Length: 100\r\n", body100), true},
      {"exactly the cap", raw_answer("Content-Length: 150\r\n", body150), true},
      {"exactly the cap, chunked",
       testing::chunked_answer({body150.substr(0, 70), body150.substr(70)}).raw.value(), true},
      {"200", raw_answer("Content-Length: 200\r\n", body100), false},
      {"100, 200", raw_answer("Content-Length: 100, 200\r\n", body100), false},
      {"-1", raw_answer("Content-Length: -1\r\n", body100), false},
      {"empty", raw_answer("Content-Length: \r\n", body100), false},
      {"100,", raw_answer("Content-Length: 100,\r\n", body100), false},
      {"0x10", raw_answer("Content-Length: 0x10\r\n", body100), false},
      {"2^64", raw_answer("Content-Length: 18446744073709551616\r\n", body100), false},
      {"byte 0x7F", raw_answer("Content-Length: 10\x7F\r\n", body100), false},
      {"byte above 0x7E", raw_answer("Content-Length: 10\xC3\xA9\r\n", body100), false},
      {"bad second header", raw_answer("Content-Length: 100\r\nContent-Length: x\r\n", body100),
       false},
      {"one byte over the cap", raw_answer("Content-Length: 151\r\n", body150 + " "), false},
      {"one byte over the cap, chunked", testing::chunked_answer({body150, " "}).raw.value(),
       false},
  };
  // Made once and shared by all the TLS cases.
  auto certificate = t::TestCertificate::make({});
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      auto gateway =
          tls ? std::make_unique<FakeGateway>(certificate) : std::make_unique<FakeGateway>();
      gateway->answer("/network/relays", {.raw = c.raw});
      // The cap holds for the /server/info answer too, which comes first, so it cannot be set
      // lower than that answer needs.
      GatewayClient client = gateway->client({.max_body_bytes = 150});
      auto result = client.network_relays();
      if (c.read) {
        // The message is built only when the expectation fails, so error() is not called on a
        // result that holds a value.
        EXPECT_TRUE(result.has_value()) << c.name << tls << ": " << debug(result.error());
      } else {
        // ASSERT leaves the test here, which keeps the next line from reading an error that is not
        // there.
        ASSERT_FALSE(result.has_value()) << c.name << tls;
        EXPECT_EQ(result.error(), GatewayError(Kind::Malformed)) << c.name << tls;
      }
    }
  }
}

TEST(GatewayCappedBody, EmptyBodiesAndTheSmallestCap) {
  FakeGateway gateway;
  gateway.answer_json("/empty", "");
  gateway.answer_json("/one", "1");
  gateway.answer_json("/two", "12");
  // A cap of 0 becomes 1; raw_get skips the server check, whose answer is longer.
  GatewayClient client = gateway.client({.max_body_bytes = 0});
  // Makes a new request on each call, so that each reader below gets an unread response.
  auto fetch = [&](const char* path) { return MUST(client.raw_get(gateway.base() + path)); };
  EXPECT_EQ(client.read_capped_json<RelayList>(fetch("/empty")).error(),
            GatewayError(Kind::Malformed));
  // An empty body is within the cap and is a valid result as bytes; only the JSON reader above
  // rejects it.
  EXPECT_EQ(MUST(client.read_capped_body(fetch("/empty"))), base::Bytes{});
  EXPECT_EQ(MUST(client.read_capped_body(fetch("/one"))), base::Bytes{'1'});
  // Two bytes against a cap of one: the body is refused, not cut down to its first byte.
  EXPECT_EQ(client.read_capped_body(fetch("/two")).error(), GatewayError(Kind::Malformed));
  EXPECT_EQ(MUST(client.read_capped_json<uint8_t>(fetch("/one"))), 1);
  EXPECT_FALSE(client.server_checked());
}

// A body that stops arriving runs into the one-second timeout. It must give Unavailable, which may
// be retried, and not Malformed, which may not, although the part received is broken JSON.
TEST(GatewayCappedBody, StalledBodyIsUnavailable) {
  FakeGateway gateway;
  gateway.answer("/network/relays", testing::stalled_answer(100, "{\"height\":"));
  auto result = gateway.client({.timeout_secs = 1}).network_relays();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GatewayError(Kind::Unavailable));
}

TEST(GatewayRawGet, TransportFailuresAreUnavailable) {
  int closed_port;
  {
    // The server lives only for this block. Its port is noted and then closed, which leaves an
    // address where nothing listens.
    t::LoopbackServer gone(t::respond_with(""));
    closed_port = gone.port();
  }
  auto client = MUST(GatewayClient::for_gateway("http://127.0.0.1:" + std::to_string(closed_port),
                                                {.timeout_secs = 1}, {}));
  EXPECT_EQ(client.raw_get(client.base() + "/server/info").error(),
            GatewayError(Kind::Unavailable));
  // A URL the HTTP client will not fetch fails before any traffic.
  EXPECT_EQ(client.raw_get("ftp://127.0.0.1/x").error(), GatewayError(Kind::Unavailable));
  // Here the closed port belongs to the proxy. A proxy that is configured but cannot be reached
  // gives Unavailable, not ProxyRequired.
  auto proxied = MUST(GatewayClient::for_gateway(
      "http://127.0.0.1:1",
      TransportConfig::socks5("127.0.0.1:" + std::to_string(closed_port), true), {}));
  EXPECT_EQ(proxied.raw_get(proxied.base() + "/").error(), GatewayError(Kind::Unavailable));
}

TEST(GatewayRawGet, AStopEndsTheRequest) {
  FakeGateway gateway;
  gateway.answer_json("/network/relays", "{}");
  std::stop_source stop;
  // Request 1 is the server check and request 2 the endpoint, so the stop comes while the second
  // is under way.
  gateway.stop_at_request(2, [&] { stop.request_stop(); });
  GatewayClient client = gateway.client();
  auto result = client.network_relays(stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GatewayError(Kind::Unavailable));
  // Both requests reached the gateway, so the error comes from the stop and not from a failed
  // server check.
  EXPECT_EQ(gateway.paths(), (std::vector<std::string>{"/server/info", "/network/relays"}));
}

// Three TLS failures give three different errors: another key, a certificate that cannot be read,
// and the right certificate without proof of its key. None of them may look like an outage,
// because Unavailable invites a retry.
TEST(GatewayRawGet, PinRefusalsAreToldApartFromOutages) {
  auto current = t::TestCertificate::make({});
  auto other = t::TestCertificate::make({});
  // The pin is the SHA-256 of the public key information, not of the whole certificate.
  spki_pin::SpkiPin pin(t::sha256(current.spki_der()));
  std::string other_hex = spki_pin::SpkiPin(t::sha256(other.spki_der())).to_hex();

  // Serves the other key while the client pins the current one, so the error names both: the
  // pinned key first, then the presented one.
  FakeGateway wrong_key(other);
  auto client = MUST(GatewayClient::for_gateway(wrong_key.base(), {}, pin));
  auto mismatch = client.network_relays().error();
  EXPECT_EQ(mismatch, GatewayError::spki_pin_mismatch(pin.to_hex(), other_hex));
  EXPECT_TRUE(display(mismatch).ends_with(", presented " + other_hex)) << display(mismatch);

  // Without a readable certificate there is no key to name, so the presented side is empty. It is
  // still a pin refusal.
  FakeGateway unreadable(current.with_non_minimal_length());
  auto unreadable_client = MUST(GatewayClient::for_gateway(unreadable.base(), {}, pin));
  auto no_certificate = unreadable_client.network_relays().error();
  EXPECT_EQ(no_certificate, GatewayError::spki_pin_mismatch(pin.to_hex(), std::nullopt));
  EXPECT_TRUE(display(no_certificate).ends_with("no readable certificate"));

  // Holds the pinned key and serves the passing case at the end. The version limit below applies
  // to tls12_only, not to this gateway.
  FakeGateway tls12(current);
  // In TLS 1.2 the server's key exchange signature travels unencrypted, so the forger placed in
  // front can alter it. TLS 1.3 encrypts that part of the handshake.
  t::LoopbackServer tls12_only(t::respond_with(t::http_response(200, "{}")),
                               {.certificate = current, .max_version = TLS1_2_VERSION});
  t::LoopbackServer forger(t::forge_server_signature(tls12_only.port()));
  // The client connects to the forger's port and sees the pinned certificate, but the signature
  // does not match its key.
  auto forged_client = MUST(
      GatewayClient::for_gateway("https://127.0.0.1:" + std::to_string(forger.port()), {}, pin));
  EXPECT_EQ(forged_client.raw_get(forged_client.base() + "/server/info").error(),
            GatewayError::spki_pin_unproven(pin.to_hex()));

  // The right key passes, and a later outage on the same client is an outage again.
  auto good = MUST(GatewayClient::for_gateway(tls12.base(), {}, pin));
  // for_gateway takes no profiles, so the table of accepted chains is set here, before the first
  // request.
  good.with_profiles(testing::desktop_profiles());
  EXPECT_TRUE(good.server_info().has_value());
  // This is the client refused above for the wrong key; that refusal does not carry over to its
  // next request.
  EXPECT_EQ(client.raw_get("https://127.0.0.1:1/").error(), GatewayError(Kind::Unavailable));
}

// A reason is optional help, so whatever prevents reading it gives nullopt and not an error.
// Unknown fields are ignored, but text after the object makes the whole body unreadable.
TEST(GatewayNotFound, ReasonOfA404Body) {
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  } cases[] = {
      {R"({"reason":"not_in_block","extra":1})", "not_in_block"},
      {R"({"reason":"transaction_not_found"})", "transaction_not_found"},
      {"{}", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"reason":5})", std::nullopt},
      {R"({"reason":"x"} trailing)", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeGateway gateway;
    gateway.answer("/tx/abc", {.status = 404, .body = c.body});
    GatewayClient client = gateway.client();
    auto response = MUST(client.raw_get(gateway.base() + "/tx/abc"));
    // raw_get returns a 404 as a response; turning a status into an error is left to the layer
    // above.
    EXPECT_EQ(response.status(), 404);
    // The response is moved in because its body can be read only once.
    EXPECT_EQ(client.not_found_reason(std::move(response)), c.reason) << c.body;
  }
  FakeGateway big;
  // The body is 25 bytes long and the cap is 10, so a reason that is present is still not
  // reported.
  big.answer("/tx/abc", {.status = 404, .body = R"({"reason":"not_in_block"})"});
  GatewayClient small = big.client({.max_body_bytes = 10});
  EXPECT_EQ(small.not_found_reason(MUST(small.raw_get(big.base() + "/tx/abc"))), std::nullopt);
}

}  // namespace
}  // namespace messenger_gateway_client
