/*
 * Serves raw HTTP answers from a loopback server and checks what a real RelayClient makes of them:
 * a value, or one particular error. In most cases a Relay holds the server, client() connects to
 * its base, and fetch_bytes or fetch_pong sends a GET and reads the answer. The status is judged
 * first, then the body size, then the JSON. The Relay has to stay alive while requests run,
 * because its server is what answers them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"

namespace messenger_relay_client {
namespace {

namespace t = http::testing;
using Kind = RelayClientError::Kind;
using namespace std::chrono_literals;

// The record the JSON cases decode into. fields hands the members to a visitor under their JSON
// names, so a member added here also needs a line there to take part in decoding.
struct Pong {
  static constexpr std::string_view kJsonName = "Pong";
  std::string status;
  uint64_t count = 0;
  template <class V>
  void fields(V& v) {
    v("status", status);
    v("count", count);
  }
};

// Answers every request with the raw bytes it was built with.
struct Relay {
  explicit Relay(std::string answer) : server(t::respond_with(std::move(answer))) {}
  explicit Relay(t::Handler handler) : server(std::move(handler)) {}
  // Builds a new client per call with cap as its own body limit, which read_json applies. MUST
  // unwraps the result, so a refused build is a broken test setup and not a case under test.
  RelayClient client(uint64_t cap = kDefaultMaxBodyBytes) const {
    return MUST(RelayClient::with_transport(server.base(), {.max_body_bytes = cap}));
  }
  t::LoopbackServer server;
};

// TRY returns early with the error, so a refused status ends the call before the body is touched.
// The response is moved into the reader last, since check_status still needs it. The cap here is
// separate from the one held by the client.
base::Result<base::Bytes, RelayClientError> fetch_bytes(const RelayClient& client, uint64_t cap) {
  auto response = TRY(client.send(RelayRequest::get("/x")));
  TRY(check_status(response));
  return read_capped_body(std::move(response), cap);
}

// Does no status check of its own: read_json gets the raw response and hands back the status error
// itself, which the StatusTable cases rely on.
base::Result<Pong, RelayClientError> fetch_pong(const RelayClient& client) {
  return read_json<Pong>(client, TRY(client.send(RelayRequest::get("/x"))));
}

TEST(StatusTable, EveryRowAgainstARealServer) {
  // An empty error means the status is accepted. 507 expects QuotaExceeded and not server(507), so
  // a status with its own row must win over the general 5xx rule that gives server(500) or
  // server(599). 600 lies beyond that range and falls to RelayUnavailable, as do 402 and 418.
  struct Case {
    int status;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, std::nullopt},
      {201, std::nullopt},
      {299, std::nullopt},
      {400, Kind::Malformed},
      {422, Kind::Malformed},
      {401, Kind::Unauthorized},
      {403, Kind::Unauthorized},
      {404, Kind::NotFound},
      {409, Kind::Conflict},
      {410, Kind::Expired},
      {413, Kind::PayloadTooLarge},
      {429, Kind::RateLimited},
      {507, Kind::QuotaExceeded},
      {500, RelayClientError::server(500)},
      {503, RelayClientError::server(503)},
      {599, RelayClientError::server(599)},
      {418, Kind::RelayUnavailable},
      {402, Kind::RelayUnavailable},
      {302, Kind::RelayUnavailable},
      {301, Kind::RelayUnavailable},
      {600, Kind::RelayUnavailable},
      {199, Kind::RelayUnavailable},
  };
  for (const auto& c : cases) {
    // Checks the bare mapping before the round trip, so a failure shows whether the table or the
    // reading of the response is at fault.
    EXPECT_EQ(status_error(c.status), c.error) << c.status;
    // The error body is never read, so a huge one costs nothing.
    Relay relay(
        t::http_response(c.status, "{\"status\":\"x\",\"count\":1}", "Location: /elsewhere\r\n"));
    // The body is a valid Pong and a Location header goes out with every status. An error status
    // must therefore win over a readable body, and 301 or 302 must come back as an error instead
    // of leading to /elsewhere.
    auto client = relay.client();
    auto pong = fetch_pong(client);
    if (!c.error) {
      EXPECT_TRUE(pong.has_value()) << c.status;
    } else {
      // ASSERT leaves the test here on a value, because the next line may read error() only when
      // there is one.
      ASSERT_FALSE(pong.has_value()) << c.status;
      EXPECT_EQ(pong.error(), *c.error) << c.status;
    }
  }
}

// A relay that is full, busy or throttling names how long to wait; the wait travels with the
// error, read as plain seconds and bounded, and never changes which error it is.
TEST(StatusTable, RetryAfterTravelsWithTheError) {
  // A wait of 0 covers a header that says 0, one that is missing and one that cannot be read, such
  // as a date or a negative number. Twenty nines do not fit in 64 bits and end at the upper bound
  // instead of wrapping. With "soon" followed by 7, the unreadable header is passed over and 7 is
  // used.
  struct Case {
    int status;
    std::string header;
    uint32_t secs;
  } cases[] = {
      {507, "Retry-After: 60\r\n", 60},
      {503, "retry-after:  5 \r\n", 5},
      {429, "Retry-After: 0\r\n", 0},
      {429, "Retry-After: 99999999999999999999\r\n", kLongestRetryAfterSecs},
      {503, "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", 0},
      {503, "Retry-After: -5\r\n", 0},
      {503, "Retry-After: soon\r\nRetry-After: 7\r\n", 7},
      {507, "", 0},
  };
  for (const auto& c : cases) {
    Relay relay(t::http_response(c.status, "{}", c.header));
    auto pong = fetch_pong(relay.client());
    ASSERT_FALSE(pong.has_value()) << c.header;
    // status_error knows just the status and no header, so this equality holds only because
    // comparison leaves the wait out.
    EXPECT_EQ(pong.error(), *status_error(c.status)) << c.header;
    EXPECT_EQ(pong.error().retry_after_secs(), c.secs) << c.status << " " << c.header;
  }
}

TEST(StatusTable, ErrorBodyIsNotRead) {
  // Declares far more than the cap of 16 and sends no body. If the length were judged before the
  // status, the result would be Malformed and not NotFound.
  Relay relay(std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 999999999\r\n\r\n"));
  auto pong = fetch_pong(relay.client(16));
  ASSERT_FALSE(pong.has_value());
  EXPECT_EQ(pong.error(), RelayClientError(Kind::NotFound));
}

TEST(CappedBody, ContentLengthRules) {
  // Elements in lengths become separate Content-Length lines, while body is the number of bytes
  // really sent. Repeated lengths pass when they agree, as one list or as two headers, and one
  // element over the cap refuses the answer. The overflow row sends 2^64, one more than
  // UINT64_MAX, with the cap at UINT64_MAX, so the refusal must come from parsing and not from the
  // cap.
  struct Case {
    const char* name;
    std::vector<std::string> lengths;
    size_t body;
    uint64_t cap;
    bool accepted;
  } cases[] = {
      {"exactly the cap", {"16"}, 16, 16, true},
      {"one over the cap", {"17"}, 17, 16, false},
      {"the default cap", {"8388608"}, 8388608, kDefaultMaxBodyBytes, true},
      {"one over the default cap", {"8388609"}, 0, kDefaultMaxBodyBytes, false},
      {"leading plus", {"+5"}, 5, 16, true},
      {"two plus signs", {"++5"}, 5, 16, false},
      {"equal list", {"5, 5"}, 5, 16, true},
      {"list ending in a comma", {"5,"}, 5, 16, false},
      {"list with an empty element", {"5,,5"}, 5, 16, false},
      {"list with one element over the cap", {"5, 17"}, 5, 16, false},
      {"negative", {"-5"}, 5, 16, false},
      {"letter", {"5a"}, 5, 16, false},
      {"hex", {"0x5"}, 5, 16, false},
      {"64-bit overflow", {"18446744073709551616"}, 5, UINT64_MAX, false},
      {"non-ASCII", {"5\xC2\xA0"}, 5, 16, false},
      {"two headers", {"5", "5"}, 5, 16, true},
      {"second header over the cap", {"5", "99"}, 5, 16, false},
      {"zero", {"0"}, 0, 16, true},
  };
  for (const auto& c : cases) {
    std::string answer = "HTTP/1.1 200 OK\r\n";
    for (const auto& length : c.lengths) answer += "Content-Length: " + length + "\r\n";
    answer += "Connection: close\r\n\r\n" + std::string(c.body, 'b');
    Relay relay(answer);
    auto body = fetch_bytes(relay.client(c.cap), c.cap);
    EXPECT_EQ(body.has_value(), c.accepted) << c.name;
    if (body.has_value()) {
      EXPECT_EQ(body->size(), c.body) << c.name;
    } else {
      EXPECT_EQ(body.error(), RelayClientError(Kind::Malformed)) << c.name;
    }
  }
}

std::string chunked(size_t size) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < size;) {
    // Pieces of 7 bytes keep the cap of 64 off a chunk boundary. A size of 64 gives nine chunks of
    // 7 and one of 1; a size of 65 ends with a chunk of 2, which crosses the cap in its middle.
    size_t piece = std::min<size_t>(size - sent, 7);
    char head[16];
    // Chunk sizes are written in hexadecimal, as the chunked format requires.
    std::snprintf(head, sizeof head, "%zx\r\n", piece);
    out += head + std::string(piece, 'c') + "\r\n";
    sent += piece;
  }
  // The zero-size chunk marks the end of the body. For size 0 the loop is skipped and this is the
  // whole body.
  return out + "0\r\n\r\n";
}

TEST(CappedBody, BodyWithoutLengthStopsAtTheCap) {
  // No answer here has a Content-Length, so the limit must be enforced by counting bytes as they
  // arrive. An empty size means refusal; a 204 is a success with zero bytes.
  struct Case {
    const char* name;
    std::string answer;
    uint64_t cap;
    std::optional<size_t> size;
  } cases[] = {
      {"chunked, exactly the cap", chunked(64), 64, 64},
      {"chunked, one over the cap", chunked(65), 64, std::nullopt},
      {"until close, exactly the cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(64, 'z'), 64, 64},
      {"until close, one over the cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'z'), 64,
       std::nullopt},
      {"large, one over the cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string((1 << 20) + 1, 'z'),
       1 << 20, std::nullopt},
      {"empty", "HTTP/1.1 204 No Content\r\n\r\n", 64, 0},
  };
  for (const auto& c : cases) {
    Relay relay(c.answer);
    // The client keeps its large default cap, so the refusals come from the cap passed to the
    // reader.
    auto body = fetch_bytes(relay.client(), c.cap);
    if (c.size) {
      ASSERT_TRUE(body.has_value()) << c.name;
      EXPECT_EQ(body->size(), *c.size) << c.name;
    } else {
      ASSERT_FALSE(body.has_value()) << c.name;
      EXPECT_EQ(body.error(), RelayClientError(Kind::Malformed)) << c.name;
    }
  }
}

TEST(CappedBody, ConnectionResetMidBodyIsUnavailable) {
  Relay relay([](t::Connection& connection) {
    connection.read_request();
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    // Gives the headers and the first 10 of 100 bytes time to arrive, so that the reset falls
    // within the body read.
    std::this_thread::sleep_for(50ms);
    connection.reset();
  });
  // The cap of 1000 is above the declared 100, which rules out a refusal for size. A cut
  // connection is reported as RelayUnavailable, unlike the Malformed of an oversized body.
  auto body = fetch_bytes(relay.client(), 1000);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), RelayClientError(Kind::RelayUnavailable));
}

TEST(ReadJson, DecodesStrictlyIntoTheRecord) {
  // Unknown members and surrounding white space are tolerated. A missing member, a number in
  // quotes or anything after the first value is not, and a 204 fails too because an empty body
  // holds no JSON.
  struct Case {
    const char* name;
    std::string answer;
    std::optional<uint64_t> count;
  } cases[] = {
      {"record", t::http_response(200, "{\"status\":\"ok\",\"count\":3}"), 3},
      {"white space around", t::http_response(200, " \n{\"status\":\"ok\",\"count\":4}\r\n "), 4},
      {"extra member", t::http_response(200, "{\"status\":\"ok\",\"extra\":[1],\"count\":5}"), 5},
      {"trailing text", t::http_response(200, "{\"status\":\"ok\",\"count\":3} x"), std::nullopt},
      {"two values", t::http_response(200, "{\"status\":\"ok\",\"count\":3}{}"), std::nullopt},
      {"missing member", t::http_response(200, "{\"status\":\"ok\"}"), std::nullopt},
      {"wrong type", t::http_response(200, "{\"status\":\"ok\",\"count\":\"3\"}"), std::nullopt},
      {"empty body", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt},
      {"not JSON", t::http_response(200, "<html>"), std::nullopt},
  };
  for (const auto& c : cases) {
    Relay relay(c.answer);
    auto pong = fetch_pong(relay.client());
    if (c.count) {
      ASSERT_TRUE(pong.has_value()) << c.name;
      EXPECT_EQ(pong->count, *c.count) << c.name;
    } else {
      ASSERT_FALSE(pong.has_value()) << c.name;
      EXPECT_EQ(pong.error(), RelayClientError(Kind::Malformed)) << c.name;
    }
  }
}

TEST(ReadJson, UsesTheClientsCap) {
  Relay relay(t::http_response(200, "{\"status\":\"ok\",\"count\":3}"));
  // The body is 25 bytes and decodes under the default cap in the case above, so the limit of 10
  // is what refuses it.
  auto pong = fetch_pong(relay.client(10));
  ASSERT_FALSE(pong.has_value());
  EXPECT_EQ(pong.error(), RelayClientError(Kind::Malformed));
}

TEST(RelayRequests, SendTheRelayHeadersAndNothingElse) {
  std::mutex mutex;
  std::vector<std::string> seen;
  Relay relay([&](t::Connection& connection) {
    auto request = connection.read_request();
    {
      std::lock_guard lock(mutex);
      // Stored before the answer is written, so the request is already in seen when send returns.
      // The lock is released before the write.
      seen.push_back(request);
    }
    connection.write(t::http_response(200, ""));
  });
  auto client = relay.client();
  auto json = RelayRequest::post_json("/v1/j", base::to_bytes("{}"));
  json.headers.push_back({"x-mailbox", "m1"});
  ASSERT_TRUE(client.send(std::move(json)).has_value());
  ASSERT_TRUE(client.send(RelayRequest::post_bytes("/v1/b", {1, 2, 3})).has_value());
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].starts_with("POST /v1/j HTTP/1.1\r\n"));
  EXPECT_NE(seen[0].find("\r\ncontent-type: application/json\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("\r\nx-mailbox: m1\r\n"), std::string::npos);
  EXPECT_TRUE(seen[1].starts_with("POST /v1/b HTTP/1.1\r\n"));
  for (const auto& request : seen) {
    for (const char* absent : {"Accept:", "Expect:", "User-Agent:"})
      EXPECT_EQ(request.find(absent), std::string::npos) << absent;
  }
  // Leaves out the first letter so that both content-type and Content-type would be found. Raw
  // bytes go out without a type, unlike the JSON post.
  EXPECT_EQ(seen[1].find("ontent-type"), std::string::npos);
}

}  // namespace
}  // namespace messenger_relay_client
