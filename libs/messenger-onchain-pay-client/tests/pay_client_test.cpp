/*
 * Drives the payment gateway client over real loopback connections to in-process gateways and
 * proxies, and compares its results and errors with expected values. The tests first settle which
 * base addresses, proxies and pins yield a client, then how proxying, time-outs and body reading
 * behave, then the requests and answers of the endpoints, and last the classification of errors. A
 * typical test scripts an answer for a path, takes a client from the fake gateway, calls an
 * endpoint and inspects the result or the recorded requests. Most are tables whose rows carry
 * their own expectation, where an empty error stands for success. The extra CA file is
 * process-wide state, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace messenger_onchain_pay::client {
namespace {

namespace t = http::testing;
using Kind = ClientError::Kind;
using testing::FakeAnswer;
using testing::FakePayGateway;

// Builds a response byte by byte, so a test can send framing that a well-behaved server would not.
// Each line in head_lines must bring its own CRLF, and no Content-Length is added: a missing,
// doubled or false length reaches the client as written.
std::string raw_answer(std::string_view head_lines, std::string_view body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(head_lines) +
         "Connection: close\r\n\r\n" + std::string(body);
}

// Reads the error only when there is no client, so it can be streamed into a failure message for
// either outcome.
std::string describe(const base::Result<PayClient, ClientError>& client) {
  return client.has_value() ? "a client" : debug(client.error());
}

// Covers the decision made at build time: cleartext passes for loopback and .onion hosts, while
// https to another host needs a pin that create() cannot supply.
TEST(PayClientBuild, TransportRules) {
  FakePayGateway plain;
  FakePayGateway tls{FakePayGateway::Https{}};
  // The server is a temporary that ends with this statement; just its port number is kept. The row
  // that uses it expects a refusal at build time, so nothing has to answer there.
  std::string port = std::to_string(t::LoopbackServer(t::respond_with("")).port());
  // An empty error means the build must succeed with kept_base. The host must end in .onion to
  // count as one: gateway.example.onion.evil is treated like any https host. The last two rows
  // show that ProxyRequired covers both a missing mandatory proxy and an optional one whose scheme
  // is unusable.
  struct Case {
    std::string base;
    std::optional<std::string_view> proxy;
    bool proxy_required;
    std::optional<ClientError> error;
    std::string kept_base;
  } cases[] = {
      {plain.base() + "//", {}, false, {}, plain.base()},
      {"http://[::1]:8080/", {}, false, {}, "http://[::1]:8080"},
      {"http://LocalHost:8080", {}, false, {}, "http://LocalHost:8080"},
      {tls.base(), {}, false, {}, tls.base()},
      {"http://gatewayxyz.onion/", "127.0.0.1:9050", true, {}, "http://gatewayxyz.onion"},
      {"http://gatewayxyz.onion", {}, false, {}, "http://gatewayxyz.onion"},
      {"http://gateway.example", {}, false, Kind::InsecureTransport, ""},
      {"http://10.0.0.1:8080", {}, false, Kind::InsecureTransport, ""},
      {"https://gateway.example", {}, false, Kind::SpkiPinMissing, ""},
      {"https://gateway.example.onion.evil", {}, false, Kind::SpkiPinMissing, ""},
      {"http://", {}, false, Kind::InsecureTransport, ""},
      {"no base", {}, false, Kind::SpkiPinMissing, ""},
      {plain.base(), {}, true, Kind::ProxyRequired, ""},
      {"http://127.0.0.1:" + port, "ftp://127.0.0.1:1", false, Kind::ProxyRequired, ""},
  };
  for (const auto& c : cases) {
    auto client = PayClient::create(c.base, c.proxy, c.proxy_required, 15);
    if (c.error) {
      // A non-fatal check followed by a guard: error() is read only if the build failed, and the
      // remaining rows still run.
      EXPECT_FALSE(client.has_value()) << c.base;
      if (!client.has_value()) {
        EXPECT_EQ(client.error(), *c.error) << c.base;
      }
      continue;
    }
    ASSERT_TRUE(client.has_value()) << c.base << ": " << describe(client);
    // Trailing slashes are dropped, however many there are, but the host keeps its spelling:
    // LocalHost is recognised as loopback without being lowered.
    EXPECT_EQ(client->base(), c.kept_base);
    EXPECT_EQ(client->network(), std::nullopt);
    // The default cap is 8 * 1024 * 1024 = 8388608 bytes, the same limit that the body tests probe
    // from both sides.
    EXPECT_EQ(client->max_body(), 8388608u);
  }

  // Loopback answers come through, over cleartext and over https without a certificate check.
  for (const auto* gateway : {&plain, &tls}) {
    // The added slash must be gone before the endpoint path is joined, or the request would start
    // with a double slash.
    auto client = MUST(PayClient::create(gateway->base() + "/", std::nullopt, false, 15));
    auto info = client.server_info();
    ASSERT_TRUE(info.has_value()) << debug(info.error());
    EXPECT_EQ(info->best_height, 100u);
  }
}

TEST(PayClientBuild, PinnedClients) {
  FakePayGateway tls{FakePayGateway::Https{}};
  // The HTTP client is tied to this gateway's key, so the same object serves for the refusal and
  // for the working connection below.
  auto pinned = MUST(messenger_gateway_client::pinned_http_client_for(tls.pin(), {}));
  // A pin has no meaning without TLS, so cleartext is refused here even for a loopback host that
  // create() would accept.
  EXPECT_EQ(PayClient::with_pinned_http("http://127.0.0.1:1", pinned).error(),
            ClientError(Kind::InsecureTransport));
  auto client = MUST(PayClient::with_pinned_http(tls.base() + "///", pinned));
  EXPECT_EQ(client.base(), tls.base());
  EXPECT_TRUE(client.server_info().has_value());

  // Another key is refused at the handshake, which the client reports as an outage.
  FakePayGateway other{FakePayGateway::Https{}};
  // The build succeeds because the pin is not compared with the server until a connection is made;
  // the mismatch appears at the first request.
  auto wrong = MUST(PayClient::with_pinned_http(
      tls.base(), MUST(messenger_gateway_client::pinned_http_client_for(other.pin(), {}))));
  EXPECT_EQ(wrong.server_info().error(), ClientError(Kind::Unavailable));
}

// An unusable extra CA file must not cost the user a client that does not depend on it.
TEST(PayClientBuild, ExtraCaFromTheProcessSettingNeverBreaksTheBuild) {
  FakePayGateway plain;
  std::string garbage = ::testing::TempDir() + "pay_client_garbage_ca.pem";
  std::ofstream(garbage) << "not a certificate";
  // Two different failures: a file that cannot be opened, and one that opens but holds no
  // certificate.
  for (const std::string& path : {std::string("/nonexistent/ca.pem"), garbage}) {
    // Set before create(), so the client is built while the bad path is in force.
    messenger_relay_client::set_tls_ca_file(path);
    auto client = PayClient::create(plain.base(), std::nullopt, false, 15);
    ASSERT_TRUE(client.has_value()) << path;
    EXPECT_TRUE(client->server_info().has_value()) << path;
  }
  // Clears the process-wide setting so that later tests in this binary do not build their clients
  // with the bad path.
  messenger_relay_client::set_tls_ca_file(std::nullopt);
  std::remove(garbage.c_str());
}

// A SOCKS4a stub: logs the name it was asked to reach, then answers as the gateway.
class Socks4aStub {
 public:
  // The handler follows the SOCKS4a order: fixed header, user name, host name, grant, then HTTP
  // over the same connection. A connection that closes before the header is complete is dropped
  // without being logged.
  Socks4aStub()
      : server_([this](t::Connection& c) {
          // The fixed part of the request: version, command, two port bytes and four address
          // bytes. The user and host texts follow, each ended by a zero byte.
          uint8_t head[8];
          if (!c.read_exact(head, sizeof head)) return;
          std::string user, host;
          char byte;
          while (c.read_exact(&byte, 1) && byte != 0) user += byte;
          while (c.read_exact(&byte, 1) && byte != 0) host += byte;
          {
            // Held just for the append, so hosts() is not blocked while the handler waits on the
            // network.
            std::lock_guard lock(mutex_);
            hosts_.push_back(host);
          }
          // 0x5A in the second byte is the SOCKS4 code for a granted request; the client sends its
          // HTTP request after receiving it.
          const uint8_t granted[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
          c.write(std::string_view(reinterpret_cast<const char*>(granted), 8));
          // The request is consumed before the answer is written, which keeps the exchange in HTTP
          // order; its content is not examined.
          c.read_request();
          c.write(t::http_response(200, testing::pay_server_info_body()));
        }) {}
  uint16_t port() const { return server_.port(); }
  // Returns a copy made under the lock, so the caller can compare it while the server is still
  // running.
  std::vector<std::string> hosts() const {
    std::lock_guard lock(mutex_);
    return hosts_;
  }

 private:
  // Both this and hosts_ are declared ahead of server_: they exist before the handler can run and
  // are destroyed after the server. It is mutable so that the const hosts() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> hosts_;  // guarded by mutex_
  t::LoopbackServer server_;
};

// Plain SOCKS schemes become the variants that let the proxy resolve the onion name.
TEST(PayClientTransport, ProxySchemesResolveNamesAtTheProxy) {
  // Shared with the handler, which records every target there; the test reads it after the
  // requests are done.
  auto log = std::make_shared<t::SocksLog>();
  t::LoopbackServer socks5(
      t::socks5_handler(log, t::respond_with(t::http_response(200, testing::pay_server_info_body()))));
  std::string at = "127.0.0.1:" + std::to_string(socks5.port());
  // Three spellings of one proxy: no scheme at all, an upper-case scheme with surrounding spaces,
  // and the scheme that already asks for remote resolution.
  for (const std::string& proxy : {at, " SOCKS5://" + at + " ", "socks5h://" + at}) {
    auto client = MUST(PayClient::create("http://gatewayxyz.onion:8080", proxy, true, 15));
    auto info = client.server_info();
    ASSERT_TRUE(info.has_value()) << proxy << ": " << debug(info.error());
  }
  auto targets = log->targets();
  // Each round builds a new client and makes one request, hence three recorded connections.
  ASSERT_EQ(targets.size(), 3u);
  for (const auto& target : targets) {
    EXPECT_EQ(target.address_type, 3);  // a name
    EXPECT_EQ(target.host, "gatewayxyz.onion");
    EXPECT_EQ(target.port, 8080);
  }

  // The proxy is optional in this case, yet the recorded name proves that it was used and that the
  // onion name was not resolved locally.
  Socks4aStub socks4;
  auto client = MUST(PayClient::create("http://gatewayxyz.onion:8080",
                                       "Socks4://127.0.0.1:" + std::to_string(socks4.port()),
                                       false, 15));
  EXPECT_TRUE(client.server_info().has_value());
  EXPECT_EQ(socks4.hosts(), std::vector<std::string>{"gatewayxyz.onion"});
}

TEST(PayClientTransport, ATimeOutOfZeroWaitsOneSecond) {
  FakePayGateway gateway;
  // Promises 100 bytes, sends one and keeps the connection open, so neither a complete body nor a
  // close can end the read before the time-out does.
  gateway.answer("/server/info", {.raw = raw_answer("Content-Length: 100\r\n", "{"), .hold_open = true});
  auto client = MUST(PayClient::create(gateway.base(), std::nullopt, false, 0));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.server_info().error(), ClientError(Kind::Unavailable));
  auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound leaves 100 ms for timer inaccuracy; the upper one rules out zero being taken
  // as no limit.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(PayClientReading, BodiesUnderTheCap) {
  constexpr size_t kCap = 8388608;
  // Makes a valid JSON object of exactly the given size. The head takes 44 bytes and the closing
  // quote and brace 2, so the cap needs 8388608 - 46 = 8388562 filler bytes. A size under 46 would
  // wrap the unsigned subtraction.
  auto padded = [](size_t size) {
    std::string head = R"({"network":"testnet","best_height":3,"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  std::string at_cap = padded(kCap);
  std::string over_cap = padded(kCap + 1);
  // The oversized rows differ in when the excess can be known. The chunked body announces no
  // total, so bytes must be counted while reading; the announced one sends two bytes and stays
  // open, so it must be refused from its header alone. The doubled length is accepted because both
  // values agree with the 39-byte body.
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::optional<ClientError> error;
  } cases[] = {
      {"exactly the cap", {.body = at_cap}, {}},
      {"one byte more", {.body = over_cap}, Kind::Malformed},
      {"a chunked body one byte more",
       {.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
               [&] {
                 // Ample room: a 64-bit size takes at most 16 hex digits, plus CRLF and the
                 // terminating zero.
                 char size[32];
                 // Chunk sizes are hexadecimal, so 8388609 goes out as 800001. The whole body is
                 // one chunk, and the zero-sized chunk after it ends the message.
                 std::snprintf(size, sizeof size, "%zx\r\n", over_cap.size());
                 return std::string(size) + over_cap + "\r\n0\r\n\r\n";
               }()},
       Kind::Malformed},
      {"announces one byte more",
       {.raw = raw_answer("Content-Length: 8388609\r\n", "{}"), .hold_open = true},
       Kind::Malformed},
      {"two equal lengths",
       {.raw = raw_answer("Content-Length: 39\r\nContent-Length: 39\r\n",
                          R"({"network":"testnet","best_height":300})")},
       {}},
      {"a length that is no number", {.raw = raw_answer("Content-Length: 1x\r\n", "{}")},
       Kind::Malformed},
      {"cut short", {.raw = raw_answer("Content-Length: 100\r\n", "{")}, Kind::Unavailable},
      {"status 502", {.status = 502, .body = "{}"}, ClientError::status(502)},
      {"not json", {.body = "<html>"}, Kind::Malformed},
  };
  for (const auto& c : cases) {
    // A new gateway per row keeps one scripted answer from leaking into the next.
    FakePayGateway gateway;
    gateway.answer("/server/info", c.answer);
    auto info = gateway.client().server_info();
    if (c.error) {
      ASSERT_FALSE(info.has_value()) << c.name;
      EXPECT_EQ(info.error(), *c.error) << c.name << ": " << debug(info.error());
    } else {
      EXPECT_TRUE(info.has_value()) << c.name << ": " << debug(info.error());
    }
  }
}

// Two P2WPKH output scripts in hex: version 0, a push of 20 bytes (0x14), then the key hash, 44
// digits in total.
const std::vector<std::string> kScripts = {"0014" + std::string(40, 'a'),
                                           "0014" + std::string(40, 'b')};

// Follows one bound client through three POST endpoints and checks both what it understood and the
// exact bytes it sent.
TEST(PayClientEndpoints, RequestsAndAnswers) {
  FakePayGateway gateway{FakePayGateway::Https{}};
  gateway.answer_json("/transparent/utxos",
                      R"({"network":"testnet","utxos":[{"txid":")" + std::string(64, '1') +
                          R"(","vout":2,"scriptPubKey":")" + kScripts[0] +
                          R"(","valueSat":150000000,"confirmations":6}]})");
  gateway.answer_json("/tx/send", R"({"txid":"ABC"})");
  // Names just the second of the two queried scripts, so the page must report that one as ours and
  // not echo the whole query. It also carries no network label, which a bound client accepts.
  gateway.answer_json("/transparent/history",
                      R"({"transactions":[{"txid":")" + std::string(64, '2') +
                          R"(","scriptPubKeys":[")" + kScripts[1] + R"("]}]})");
  PayClient client = gateway.client().expect_network("testnet");

  auto utxos = MUST(client.fetch_utxos(kScripts, 1));
  ASSERT_EQ(utxos.size(), 1u);
  EXPECT_EQ(utxos[0].value_sat, 150000000u);
  EXPECT_EQ(utxos[0].confirmations, 6);
  EXPECT_EQ(MUST(client.broadcast("0200ff")), "ABC");  // as written, not normalised
  auto page = MUST(client.fetch_history_checked(kScripts, 50, 10));
  ASSERT_EQ(page.accepted.size(), 1u);
  EXPECT_EQ(page.accepted[0].ours, std::vector<std::string>{kScripts[1]});

  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/transparent/utxos");
  // Compared as text, so the order of the keys matters: they are expected in alphabetical order,
  // while the scripts keep the caller's order.
  EXPECT_EQ(requests[0].body,
            R"({"minConfirmations":1,"scriptPubKeys":[")" + kScripts[0] + R"(",")" + kScripts[1] + "\"]}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].path, "/tx/send");
  EXPECT_EQ(requests[1].body, R"({"raw_tx":"0200ff"})");
  EXPECT_EQ(requests[2].path, "/transparent/history");
  EXPECT_EQ(requests[2].body, R"({"limit":50,"offset":10,"scriptPubKeys":[")" + kScripts[0] +
                                  R"(",")" + kScripts[1] + "\"]}");
  // Runs after the request list was copied, so the count of three above is unaffected.
  EXPECT_EQ(gateway.client().server_info().value().network, "testnet");
  EXPECT_EQ(gateway.requests_to("/server/info").at(0).method, "GET");
}

TEST(PayClientEndpoints, BroadcastAnswers) {
  // A refusal keeps the gateway's words and status for 400 and 500 alike. Bytes that are not UTF-8
  // are replaced: \xff becomes U+FFFD, written as EF BF BD. A 200 answer must be an object with a
  // textual txid.
  struct Case {
    const char* name;
    FakeAnswer answer;
    base::Result<std::string, ClientError> result;
  } cases[] = {
      {"refused with its words", {.status = 400, .body = "bad-txns-version"},
       base::fail(ClientError::rejected("bad-txns-version", 400))},
      {"refused with invalid UTF-8", {.status = 500, .body = "bad\xff"},
       base::fail(ClientError::rejected("bad\xef\xbf\xbd", 500))},
      {"no txid", {.body = R"({"network":"testnet"})"}, base::fail(ClientError(Kind::Malformed))},
      {"txid not a text", {.body = R"({"txid":5})"}, base::fail(ClientError(Kind::Malformed))},
      {"an array", {.body = R"(["abc"])"}, base::fail(ClientError(Kind::Malformed))},
      {"not json", {.body = "ok"}, base::fail(ClientError(Kind::Malformed))},
      {"a network that is no text counts as none", {.body = R"({"network":7,"txid":"t"})"},
       std::string("t")},
      {"a synonym of the network", {.body = R"({"network":"tavrin-testnet","txid":"t"})"},
       std::string("t")},
  };
  for (const auto& c : cases) {
    FakePayGateway gateway;
    gateway.answer("/tx/send", c.answer);
    // Bound to testnet so that the last two rows really pass through the label check: a number is
    // treated as no label, and the synonym resolves to the same network.
    auto txid = gateway.client().expect_network("testnet").broadcast("00");
    // The outcomes are compared first; values and errors are then read only where both sides hold
    // the same kind.
    EXPECT_EQ(txid.has_value(), c.result.has_value()) << c.name;
    if (txid.has_value() && c.result.has_value()) {
      EXPECT_EQ(*txid, *c.result) << c.name;
    }
    if (!txid.has_value() && !c.result.has_value()) {
      EXPECT_EQ(txid.error(), c.result.error()) << c.name << ": " << debug(txid.error());
    }
  }
  auto nowhere = MUST(PayClient::create("http://127.0.0.1:1", std::nullopt, false, 1));
  EXPECT_EQ(nowhere.broadcast("00").error(), ClientError(Kind::Unavailable));
}

// Every endpoint refuses an answer of another network, and of a label outside the table.
TEST(PayClientEndpoints, AForeignNetworkIsRefusedEverywhere) {
  for (std::string_view foreign : {"mainnet", "devnet", "moonnet"}) {
    std::string network = "\"network\":\"" + std::string(foreign) + "\"";
    FakePayGateway gateway;
    // Apart from their label these four answers are acceptable, so the mismatch cannot come from
    // anything else.
    gateway.answer_json("/server/info", "{" + network + ",\"best_height\":1}");
    gateway.answer_json("/transparent/utxos", "{" + network + ",\"utxos\":[]}");
    gateway.answer_json("/transparent/history", "{" + network + ",\"transactions\":[]}");
    gateway.answer_json("/tx/send", "{" + network + ",\"txid\":\"t\"}");
    PayClient client = gateway.client().expect_network("testnet");
    ClientError mismatch(Kind::ChainMismatch);
    EXPECT_EQ(client.server_info().error(), mismatch) << foreign;
    EXPECT_EQ(client.fetch_utxos(kScripts, 1).error(), mismatch) << foreign;
    EXPECT_EQ(client.fetch_history_checked(kScripts, 1, 0).error(), mismatch) << foreign;
    EXPECT_EQ(client.broadcast("00").error(), mismatch) << foreign;

    // Unbound, the same answers are taken.
    EXPECT_TRUE(gateway.client().server_info().has_value());
    // An expectation of nothing but spaces binds the client to no network.
    EXPECT_TRUE(gateway.client().expect_network("  ").fetch_utxos(kScripts, 1).has_value());
  }
}

TEST(PayClientChecks, NetworkLabelsAndRetryableReads) {
  // Building a client opens no connection, so the label checks below need no gateway at this port.
  auto client = MUST(PayClient::create("http://127.0.0.1:1", std::nullopt, false, 1));
  EXPECT_TRUE(client.check_network("anything").has_value());
  PayClient bound = std::move(client).expect_network(" Testnet ");
  EXPECT_EQ(bound.network(), " Testnet ");  // kept untrimmed
  // An answer that names no network is not a mismatch, even for a bound client.
  EXPECT_TRUE(bound.check_network(std::nullopt).has_value());
  EXPECT_TRUE(bound.check_network("tavrin-testnet").has_value());
  EXPECT_EQ(bound.check_network("moonnet").error(), ClientError(Kind::ChainMismatch));
  EXPECT_EQ(bound.check_network("mainnet").error(), ClientError(Kind::ChainMismatch));
  // A later call replaces the earlier expectation. A label outside the table names no network, so
  // it does not even match itself: an unknown expectation refuses the very same text.
  PayClient odd = std::move(bound).expect_network("moonnet");
  EXPECT_EQ(odd.check_network("moonnet").error(), ClientError(Kind::ChainMismatch));
  // Passing no label lifts the binding again.
  EXPECT_EQ(std::move(odd).expect_network(std::nullopt).network(), std::nullopt);

  EXPECT_EQ(MUST(PayClient::create("http://127.0.0.1:1", std::nullopt, false, 1)).server_info().error(),
            ClientError(Kind::Unavailable));

  // Reads may be retried after an outage or a status from 500 to 599; 499 and 600 mark the edges.
  // The debug form escapes quotes but leaves Cyrillic letters as they are, and for a rejection it
  // omits the status.
  struct Case {
    ClientError error;
    bool retryable;
    std::string display, debug;
  } cases[] = {
      {Kind::Unavailable, true, "gateway unavailable", "Unavailable"},
      {ClientError::status(500), true, "gateway returned HTTP 500", "Status(500)"},
      {ClientError::status(599), true, "gateway returned HTTP 599", "Status(599)"},
      {ClientError::status(499), false, "gateway returned HTTP 499", "Status(499)"},
      {ClientError::status(600), false, "gateway returned HTTP 600", "Status(600)"},
      {Kind::Malformed, false, "malformed gateway response", "Malformed"},
      {ClientError::rejected("bad \"x\"", 400), false, "broadcast rejected: bad \"x\"",
       "Rejected(\"bad \\\"x\\\"\")"},
      {ClientError::package_not_a_verdict("нет"), false,
       "ответ на пакетную подачу не является вердиктом узла: нет", "PackageNotAVerdict(\"нет\")"},
      {Kind::ProxyRequired, false, "proxy required but not configured/invalid", "ProxyRequired"},
      {Kind::InsecureTransport, false,
       "insecure transport: cleartext http to a non-loopback host is refused", "InsecureTransport"},
      {Kind::ChainMismatch, false,
       "payment gateway response is bound to a different chain/network", "ChainMismatch"},
      {Kind::SpkiPinMissing, false,
       "payment gateway is neither loopback nor .onion and no SPKI pin was applied",
       "SpkiPinMissing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.is_retryable_read(), c.retryable) << c.debug;
    EXPECT_EQ(display(c.error), c.display);
    EXPECT_EQ(debug(c.error), c.debug);
  }

  // Only a 4xx answer or the client's own refusal says the transaction did not go out; a
  // server failure, a lost connection or an answer that does not read says nothing.
  const std::pair<ClientError, bool> refusals[] = {
      {ClientError::rejected("bad-txns", 400), true},
      {ClientError::rejected("too-long-mempool-chain", 499), true},
      {ClientError::rejected("upstream", 502), false},
      {ClientError::rejected("moved", 399), false},
      {ClientError::status(404), true},
      {ClientError::status(503), false},
      {Kind::SpkiPinMissing, true},
      {Kind::Unavailable, false},
      {Kind::Malformed, false},
      {ClientError::package_not_a_verdict("{}"), false},
      {Kind::ChainMismatch, false},
  };
  // The status decides, not the wording: 400 and 499 are definite, 399 and 502 are not. The code
  // is printed too because the debug text of a rejection does not contain it.
  for (const auto& [error, definite] : refusals)
    EXPECT_EQ(error.is_definite_refusal(), definite) << debug(error) << " " << error.status_code();
}

}  // namespace
}  // namespace messenger_onchain_pay::client
