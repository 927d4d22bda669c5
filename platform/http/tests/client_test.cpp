/*
 * Tests the HTTP client against servers running in the same process, whose handlers record the
 * request, send fixed bytes or go silent. The cases cover what is sent and returned, time-outs and
 * cancellation, connection reuse, TLS trust, proxies and the reading of URL hosts. Stalling
 * handlers wait for the client to hang up, so a client that gives up in time also frees the
 * server, whose destructor waits for its handler. Checks on elapsed time show which limit ended a
 * transfer, as an error value alone does not.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "http/testing/certificates.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"

namespace http {
namespace {

using namespace std::chrono_literals;
namespace t = http::testing;

// Keeps the last request a server saw, for checks on what the client sent.
struct Recorder {
  std::mutex mutex;
  std::string last;
  // The handler keeps a pointer to this recorder, so the recorder has to be declared before the
  // server and thus outlive its thread.
  t::Handler handler(std::string answer) {
    return [this, answer = std::move(answer)](t::Connection& connection) {
      auto request = connection.read_request();
      {
        // Stored before the answer is written, so a test that has its response finds the matching
        // request here. The lock is needed because the handler runs on the server's thread, and
        // its scope ends before the write so that a slow client does not hold it.
        std::lock_guard lock(mutex);
        last = request;
      }
      connection.write(answer);
    };
  }
  std::string request() {
    std::lock_guard lock(mutex);
    return last;
  }
};

Client make_client(ClientOptions options = {}) { return MUST(Client::create(std::move(options))); }

std::string read_all(Response& response) {
  std::string out;
  while (true) {
    auto chunk = MUST(response.next_chunk());
    // An empty optional marks the end of the body; a failed transfer is an error in the result
    // instead.
    if (!chunk) return out;
    out.append(chunk->begin(), chunk->end());
  }
}

TEST(HttpClient, GetReturnsStatusHeadersAndBody) {
  Recorder recorder;
  t::LoopbackServer server(
      recorder.handler(t::http_response(201, "hello", "X-Two: a\r\nx-two: b\r\n")));
  auto client = make_client();
  auto response = MUST(client.send({.url = server.base() + "/v1/x"}));
  EXPECT_EQ(response.status(), 201);
  // The server sends the name in two spellings, and the lookup uses a third: both values must be
  // found, in the order they arrived.
  EXPECT_EQ(response.header_values("X-TWO"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(read_all(response), "hello");
  EXPECT_TRUE(recorder.request().starts_with("GET /v1/x HTTP/1.1\r\n"));
}

TEST(HttpClient, SendsOnlyTheGivenHeaders) {
  Recorder recorder;
  t::LoopbackServer server(recorder.handler(t::http_response(200, "")));
  auto client = make_client();
  // Above libcurl's threshold for "Expect: 100-continue".
  base::Bytes body(2 << 20, 'x');
  auto response = MUST(client.send(
      {.method = "POST", .url = server.base() + "/p", .headers = {{"x-id", "7"}}, .body = body}));
  EXPECT_EQ(response.status(), 200);
  std::string seen = recorder.request();
  std::string head = seen.substr(0, seen.find("\r\n\r\n"));
  // The line break in front ties each match to the start of a header line, so a match inside
  // another value does not count.
  EXPECT_NE(head.find("\r\nx-id: 7"), std::string::npos);
  EXPECT_NE(head.find("\r\nContent-Length: 2097152"), std::string::npos);
  // libcurl adds these headers by itself in a plain set-up, so their absence shows that the client
  // turns them off.
  for (const char* absent : {"Accept:", "Expect:", "Content-Type:", "User-Agent:"})
    EXPECT_EQ(head.find(absent), std::string::npos) << absent;
  // Head, the four characters of the empty line and the 2097152 body bytes must account for
  // everything, which shows that the large body arrived whole.
  EXPECT_EQ(seen.size(), head.size() + 4 + body.size());
}

TEST(HttpClient, EmptyBodiesAndOtherMethods) {
  Recorder recorder;
  t::LoopbackServer server(recorder.handler(t::http_response(200, "")));
  auto client = make_client();
  struct Case {
    Request request;
    const char* line;
    const char* length;
  } cases[] = {
      {{.method = "POST", .url = server.base() + "/e", .body = base::Bytes{}},
       "POST /e HTTP/1.1",
       "Content-Length: 0"},
      {{.method = "PUT", .url = server.base() + "/p", .body = base::Bytes{7}},
       "PUT /p HTTP/1.1",
       "Content-Length: 1"},
      {{.method = "DELETE", .url = server.base() + "/d"}, "DELETE /d HTTP/1.1", nullptr},
  };
  // Each answer closes its connection, so the three requests reach the server one by one and the
  // recorder holds the one just sent. An empty body that is present must still announce a length
  // of 0; the DELETE has no body, and its null length skips that check.
  for (auto& c : cases) {
    auto response = client.send(c.request);
    ASSERT_TRUE(response.has_value()) << c.line;
    std::string seen = recorder.request();
    EXPECT_TRUE(seen.starts_with(std::string(c.line) + "\r\n")) << seen;
    if (c.length) {
      EXPECT_NE(seen.find(c.length), std::string::npos) << seen;
    }
  }
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  t::LoopbackServer server(
      t::respond_with(t::http_response(302, "", "Location: http://127.0.0.1:1/\r\n")));
  auto response = MUST(make_client().send({.url = server.base() + "/"}));
  EXPECT_EQ(response.status(), 302);
  // A client that followed the redirect would have gone to port 1 and not come back with the 302.
  // The count also rules out a second visit to this server.
  EXPECT_EQ(server.accepted(), 1);
}

// No server is needed: the requests must be refused before a connection is tried. The error kind
// is what proves it, since a request that went out to port 1 would fail with a connection error,
// not with InvalidRequest. The header case matters because a line break in a value would begin a
// header line of its own.
TEST(HttpClient, RefusesRequestsItMustNotSend) {
  auto client = make_client();
  struct Case {
    const char* name;
    Request request;
  } cases[] = {
      {"file scheme", {.url = "file:///etc/passwd"}},
      {"ftp scheme", {.url = "ftp://127.0.0.1:1/x"}},
      {"no url", {.url = ""}},
      {"bad method", {.method = "GE T", .url = "http://127.0.0.1:1/"}},
      {"header with newline",
       {.url = "http://127.0.0.1:1/", .headers = {{"x-id", "a\r\nHost: evil"}}}},
      {"bad header name", {.url = "http://127.0.0.1:1/", .headers = {{"x id", "a"}}}},
  };
  for (auto& c : cases) {
    auto result = client.send(c.request);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), Error::InvalidRequest) << c.name;
  }
}

TEST(HttpClient, IgnoresProxiesFromTheEnvironment) {
  t::LoopbackServer server(t::respond_with(t::http_response(200, "direct")));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, "http://127.0.0.1:1", 1);
  auto response = make_client().send({.url = server.base() + "/"});
  // Cleared before the assertion, because a failing ASSERT leaves the test at once and the
  // variables would stay set for the tests that follow.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  ASSERT_TRUE(response.has_value()) << display(response.error());
  EXPECT_EQ(read_all(*response), "direct");
}

TEST(HttpClient, NothingListeningIsAConnectError) {
  uint16_t port;
  {
    // The server is created just to obtain a free port. Leaving the block closes it, so the number
    // belongs to a port that was open a moment ago and has no listener now.
    t::LoopbackServer gone(t::respond_with(""));
    port = gone.port();
  }
  auto result = make_client().send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::Connect);
}

// How long the stalling servers below hold a request that the client does not give up.
constexpr std::chrono::milliseconds kStall = 10s;

TEST(HttpClient, WholeRequestTimeOutCoversTheBody) {
  t::LoopbackServer server([](t::Connection& connection) {
    connection.read_request();
    // Ten bytes are promised and three sent. send() can therefore return with the status, and the
    // time-out has to strike later, while the body is read. The loop below may get "abc" first and
    // must end in an error, not in a normal end of the body.
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    connection.wait_for_hang_up(kStall);
  });
  auto client = make_client({.request_timeout = 250ms});
  auto start = std::chrono::steady_clock::now();
  auto response = MUST(client.send({.url = server.base() + "/"}));
  base::Result<std::optional<base::Bytes>, Error> chunk = response.next_chunk();
  while (chunk.has_value() && *chunk) chunk = response.next_chunk();
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), Error::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStall / 2);  // not waiting for the body
}

// A server that takes the request and says nothing costs the stall time-out, not the request
// time-out; one that sends its answer slowly, a little at a time, is waited for, and so is one
// that is silent for a while when the request says its answer comes late.
TEST(HttpClient, StallTimeOutEndsOnlyATransferThatDoesNotMove) {
  // The two limits lie far apart, so the elapsed time tells them from each other: a result within
  // 5 s, half of kStall, cannot come from the 30 s request time-out.
  const auto options = ClientOptions{.request_timeout = 30s, .stall_timeout = 1s};
  t::LoopbackServer silent([](t::Connection& connection) {
    connection.read_request();
    connection.wait_for_hang_up(kStall);
  });
  auto start = std::chrono::steady_clock::now();
  auto result = make_client(options).send({.url = silent.base() + "/"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStall / 2);

  const std::string body(5, 'x');
  t::LoopbackServer slow([&](t::Connection& connection) {
    connection.read_request();
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n");
    // Five bytes 400 ms apart take about 2 s, twice the stall time-out, yet no single gap reaches
    // 1 s. A limit on the total time would fail here, while one on silence does not.
    for (char c : body) {
      std::this_thread::sleep_for(400ms);
      connection.write(std::string(1, c));
    }
  });
  auto response = MUST(make_client(options).send({.url = slow.base() + "/"}));
  std::string read;
  while (auto chunk = MUST(response.next_chunk())) read += base::as_text(*chunk);
  EXPECT_EQ(read, body);

  // A request whose peer asks another service first is waited for past the stall.
  t::LoopbackServer late([&](t::Connection& connection) {
    connection.read_request();
    std::this_thread::sleep_for(2s);
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  // The server stays silent for 2 s, longer than the 1 s stall time-out that ended the first
  // transfer. The flag in the request makes the difference, as the options are the same.
  auto waited = make_client(options).send({.url = late.base() + "/", .slow_to_answer = true});
  ASSERT_TRUE(waited.has_value()) << int(waited.error());
  EXPECT_EQ(waited->status(), 200);
}

TEST(HttpClient, StopTokenCancelsAWaitingRequest) {
  t::LoopbackServer server([](t::Connection& connection) {
    connection.read_request();
    connection.wait_for_hang_up(kStall);
  });
  auto client = make_client();  // the request time-out is longer than the stall
  std::stop_source stop;
  // The delay lets the request get under way, so that the stop meets a client already waiting. The
  // thread is declared after the stop source it uses and is joined before that source is
  // destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto result = client.send({.url = server.base() + "/"}, stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStall / 2);  // not waiting for the server
}

TEST(HttpClient, LargeBodyArrivesInPieces) {
  std::string body(3 << 20, 'b');
  t::LoopbackServer server(t::respond_with(t::http_response(200, body)));
  // The client is a temporary that is gone by the end of this statement, so the body is read
  // without it. The response must keep alive whatever its transfer needs.
  auto response = MUST(make_client().send({.url = server.base() + "/"}));
  size_t total = 0, pieces = 0;
  while (auto chunk = MUST(response.next_chunk())) {
    total += chunk->size();
    ++pieces;
  }
  EXPECT_EQ(total, body.size());
  // More than one piece shows that the 3145728 bytes are handed out as they come and not gathered
  // into one block first.
  EXPECT_GT(pieces, 1u);
}

TEST(HttpClient, ConnectionsAreReused) {
  t::LoopbackServer server([](t::Connection& connection) {
    for (int i = 0; i < 3; ++i) {
      if (connection.read_request().empty()) return;
      // Written out by hand because http_response adds "Connection: close", which would forbid the
      // reuse under test. The length lets the client see where the answer ends while the
      // connection stays open.
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  auto client = make_client();
  for (int i = 0; i < 3; ++i) {
    auto response = MUST(client.send({.url = server.base() + "/"}));
    // The body is read to its end before the next request, which leaves the connection free to be
    // used again.
    EXPECT_EQ(read_all(response), "ok");
  }
  // One accepted connection for three requests is the proof of reuse; the answers alone would look
  // the same over three connections.
  EXPECT_EQ(server.accepted(), 1);
}

TEST(HttpClient, OneClientServesManyThreads) {
  t::LoopbackServer server(t::respond_with(t::http_response(200, "shared")));
  auto client = make_client();
  std::atomic<int> good{0};
  {
    // The inner block joins the threads as the vector is destroyed, so the count is complete when
    // it is checked: 4 threads with 5 requests each make 20. The server takes one connection at a
    // time, so the others queue in its backlog.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 5; ++j) {
          auto response = client.send({.url = server.base() + "/"});
          if (response.has_value() && read_all(*response) == "shared") ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, 20);
}

TEST(HttpClientTls, VerificationUsesTheExtraRoot) {
  auto authority = t::TestCertificate::make({.common_name = "Test Root", .authority = true});
  auto leaf = t::TestCertificate::make({.common_name = "relay.test", .ip_address = "127.0.0.1"},
                                       &authority);
  t::LoopbackServer server(t::respond_with(t::http_response(200, "tls")), {.certificate = leaf});

  auto trusted = make_client({.tls = {.extra_root_pem = authority.pem()}});
  auto response = trusted.send({.url = server.base() + "/"});
  ASSERT_TRUE(response.has_value()) << display(response.error());
  EXPECT_EQ(read_all(*response), "tls");

  // The same server without the extra root: the issuer is unknown, and the failure must be
  // reported as a TLS error, not as a connection error.
  auto untrusted = make_client().send({.url = server.base() + "/"});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), Error::Tls);

  auto unverified = make_client({.tls = {.verify_peer = false}}).send({.url = server.base() + "/"});
  EXPECT_TRUE(unverified.has_value());

  // Every certificate of a bundle is trusted, wherever the issuing one stands in it.
  auto other = t::TestCertificate::make({.common_name = "Other Root", .authority = true});
  // The issuing root stands second in the bundle, so a client that loaded just the first
  // certificate would fail here.
  auto bundled = make_client({.tls = {.extra_root_pem = other.pem() + authority.pem()}});
  auto through_bundle = bundled.send({.url = server.base() + "/"});
  ASSERT_TRUE(through_bundle.has_value()) << display(through_bundle.error());
  EXPECT_EQ(read_all(*through_bundle), "tls");
}

TEST(HttpClientTls, ContextHookDecides) {
  auto leaf = t::TestCertificate::make({});
  t::LoopbackServer server(t::respond_with(t::http_response(200, "")), {.certificate = leaf});
  // A hook that returns false must stop the transfer, and the caller sees this as a TLS error.
  auto refusing = make_client({.tls = {.context_hook = [](SSL_CTX*) { return false; }}});
  auto refused = refusing.send({.url = server.base() + "/"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::Tls);
  // A hook that installs no check of its own lets a self-signed certificate through.
  auto accepting = make_client({.tls = {.context_hook = [](SSL_CTX*) { return true; }}});
  EXPECT_TRUE(accepting.send({.url = server.base() + "/"}).has_value());
}

// The bad PEM text is reported when the client is created, so no request and no server are needed
// to find it.
TEST(HttpClient, ExtraRootMustBeACertificate) {
  auto result = Client::create({.tls = {.extra_root_pem = "not a certificate"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::InvalidOptions);
}

TEST(HttpClientProxy, Socks5hSendsTheHostName) {
  auto log = std::make_shared<t::SocksLog>();
  t::LoopbackServer proxy(t::socks5_handler(log, t::respond_with(t::http_response(200, "via"))));
  auto client = make_client({.proxy = "socks5h://127.0.0.1:" + std::to_string(proxy.port())});
  auto response = client.send({.url = "http://relayabc.onion/v1/health"});
  ASSERT_TRUE(response.has_value()) << display(response.error());
  EXPECT_EQ(read_all(*response), "via");
  auto targets = log->targets();
  ASSERT_EQ(targets.size(), 1u);
  // Type 3 is a domain name in SOCKS5. It shows that the client passed the name to the proxy
  // instead of looking it up itself, which could not work for an .onion host. Port 80 follows from
  // the http scheme, as the URL gives none.
  EXPECT_EQ(targets[0].address_type, 3);
  EXPECT_EQ(targets[0].host, "relayabc.onion");
  EXPECT_EQ(targets[0].port, 80);
}

// Creating a client does not contact the proxy, so the accepted cases pass with nothing listening.
// The scheme is matched without regard to case, and an address that lacks a scheme or a host is
// refused.
TEST(HttpClientProxy, ProxyAddressForms) {
  struct Case {
    const char* proxy;
    bool accepted;
  } cases[] = {
      {"socks5h://127.0.0.1:9050", true}, {"SOCKS4A://127.0.0.1:9050", true},
      {"http://127.0.0.1:3128", true},    {"ftp://127.0.0.1:21", false},
      {"127.0.0.1:9050", false},          {"socks5h://", false},
  };
  for (const auto& c : cases) {
    auto result = Client::create({.proxy = c.proxy});
    EXPECT_EQ(result.has_value(), c.accepted) << c.proxy;
    if (!c.accepted) {
      EXPECT_EQ(result.error(), Error::InvalidProxy) << c.proxy;
    }
  }
}

TEST(HttpClientProxy, DeadProxyIsAProxyError) {
  // The proxy's port is expected to have no listener. The failure must be reported as Proxy, not
  // Connect, so that a caller can tell a dead proxy from a dead server.
  auto result =
      make_client({.proxy = "socks5h://127.0.0.1:1"}).send({.url = "http://relay.onion/"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::Proxy);
}

// The expected values show the form of the result: lower case, without port, user name or the
// brackets of an IPv6 address. A URL without a host gives no value, not an empty string.
TEST(CurlUrlHost, ReportsTheHostLibcurlWouldUse) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"http://Relay.Example:8080/x", "relay.example"},
      {"https://[::1]:443/", "::1"},
      {"http://127.0.0.1", "127.0.0.1"},
      {"http://user@host.test/", "host.test"},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(curl_url_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace http
