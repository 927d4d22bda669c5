/*
 * Drives the relay's HTTP routes in process and checks the helpers that shape their answers. The
 * route tests build a router over an in-memory store, pass it a request and compare status, body
 * and headers. Most go through call, which returns the finished response; the busy-store test
 * dispatches with a responder of its own so that it can observe an answer still outstanding. The
 * helpers err, bearer_token and json_body are called directly, with tables of cases. Bodies are
 * mostly compared as whole strings, so a renamed or reordered JSON field fails a test.
 */
#include "messenger_relay_server/routes.h"

#include <gtest/gtest.h>

#include <thread>

#include "messenger_relay_server/admin.h"
#include "messenger_relay_server/json_body.h"
#include "messenger_relay_server/relay_error.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server {
namespace {

using http::server::Field;
using http::server::Response;

// Returns the first field whose name matches exactly, case included, so callers ask for lower-case
// names. A missing header gives nullopt, which differs from a header with an empty value.
std::optional<std::string> header_of(const Response& response, std::string_view name) {
  for (const auto& field : response.headers) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

// Several errors share a status, such as the three 507 answers, and only the body tells them
// apart. Nothing here counts the variants, so a new one needs its row added by hand.
TEST(RelayServerError, EveryVariantHasItsStatusAndBody) {
  struct Case {
    RelayError error;
    unsigned status;
    const char* body;
    // Rows that leave this out assert that the answer carries no retry-after header; only
    // StorageFull sets it, to 60.
    std::optional<std::string> retry_after = std::nullopt;
  };
  const Case cases[] = {
      {RelayError::TooLarge, 413, R"({"error":"envelope exceeds max size"})"},
      {RelayError::MailboxFull, 507, R"({"error":"mailbox storage quota exceeded"})"},
      {RelayError::QuotaExceeded, 507, R"({"error":"too many envelopes in mailbox"})"},
      {RelayError::RateLimited, 429, R"({"error":"rate limited"})"},
      {RelayError::Replay, 409, R"({"error":"duplicate/replayed envelope"})"},
      {RelayError::NotFound, 404, R"({"error":"not found"})"},
      {RelayError::Unauthorized, 403, R"({"error":"unauthorized"})"},
      {RelayError::InviteRequired, 401, R"({"error":"invite token required"})"},
      {RelayError::TokenRequired, 401, R"({"error":"first-contact token required"})"},
      {RelayError::Malformed, 400, R"({"error":"malformed request"})"},
      {RelayError::Expired, 410, R"({"error":"expired"})"},
      {RelayError::Internal, 500, R"({"error":"internal relay error"})"},
      {RelayError::StorageFull, 507, R"({"error":"relay storage full"})", "60"},
      {RelayError::StoreDamaged, 503, R"({"error":"store damaged"})"},
  };
  for (const auto& c : cases) {
    Response answer = err(c.error);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(header_of(answer, "content-type"), "application/json");
    EXPECT_EQ(header_of(answer, "retry-after"), c.retry_after) << c.body;
  }
}

// A known path with the wrong method is 405, while a trailing slash makes it a different, unknown
// path and gives 404.
TEST(RelayServerRoutes, HealthNeedsNoStore) {
  auto router = route_table(memory_store());
  Response answer = call(*router, request("GET", "/health"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"payouts":false,"service":"tavrin-relay","status":"ok"})");
  EXPECT_EQ(header_of(answer, "content-type"), "application/json");
  EXPECT_EQ(call(*router, request("POST", "/health")).status, 405u);
  EXPECT_EQ(call(*router, request("GET", "/health/")).status, 404u);
}

TEST(RelayServerRoutes, HealthAnswersWhileTheStoreIsBusy) {
  auto store = memory_store(true);
  auto router = route_table(store);
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    // Signals from inside the lock, so once held is ready the store is surely busy, and it stays
    // busy until release is set.
    store->locked([&](RelayStore&) {
      held.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  held.get_future().wait();
  EXPECT_EQ(call(*router, request("GET", "/health")).status, 200u);
  // A store route waits for the lock on the store's writer, not on the caller's thread.
  auto target = std::make_shared<Awaited>();
  auto stats = target->future();
  // Dispatch has to return while the lock is still held. If it blocked this thread,
  // release.set_value() below would never be reached and the test would hang.
  router->dispatch(request("GET", "/v1/admin/stats"), http::server::Responder(target));
  EXPECT_EQ(stats.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  holder.join();
  // The request carries no token, so once the lock is free the answer is the refusal, not the
  // figures.
  EXPECT_EQ(stats.get().status, 403u);
}

// The scheme is case-sensitive and needs its space: "Bearer" gives no token, but "Bearer " gives
// an empty one. Blanks around the token are trimmed, and a control or non-ASCII byte in it voids
// the whole header.
TEST(RelayServerRoutes, BearerToken) {
  struct Case {
    const char* value;  // nullptr: no header
    std::optional<std::string> token;
  };
  const Case cases[] = {{nullptr, std::nullopt},
                        {"", std::nullopt},
                        {"Bearer abc", "abc"},
                        {"Bearer   abc \t", "abc"},
                        {"Bearer ", ""},
                        {"bearer abc", std::nullopt},
                        {"Bearer", std::nullopt},
                        {"Basic abc", std::nullopt},
                        {"Bearer ab\x80", std::nullopt},
                        {"Bearer a\x01", std::nullopt}};
  for (const auto& c : cases) {
    std::vector<Field> headers;
    if (c.value) headers.push_back({"Authorization", c.value});
    EXPECT_EQ(bearer_token(request("GET", "/", headers)), c.token) << (c.value ? c.value : "-");
  }
}

// Without a configured operator token the route answers 404 even to a well-formed bearer header,
// just as an unknown path would, so a caller cannot learn that it exists.
TEST(RelayServerRoutes, AdminStatsWithoutAnOperatorTokenLooksAbsent) {
  auto router = route_table(memory_store(false));
  Response answer = call(
      *router, request("GET", "/v1/admin/stats", {{"Authorization", "Bearer operator-secret"}}));
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(answer.body, R"({"error":"not found"})");
}

TEST(RelayServerRoutes, AdminStatsChecksTheToken) {
  auto router = route_table(memory_store(true));
  // The fourth value has the length of the real token and differs only in its last byte, which is
  // not ASCII.
  const char* refused[] = {nullptr, "bearer operator-secret", "Bearer", "Bearer operator-secre\xff",
                           "Bearer wrong"};
  for (const char* value : refused) {
    std::vector<Field> headers;
    if (value) headers.push_back({"Authorization", value});
    Response answer = call(*router, request("GET", "/v1/admin/stats", headers));
    EXPECT_EQ(answer.status, 403u) << (value ? value : "-");
    EXPECT_EQ(answer.body, R"({"error":"unauthorized"})");
  }
  Response answer = call(*router, request("GET", "/v1/admin/stats",
                                          {{"Authorization", "Bearer   operator-secret  "}}));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body,
            R"({"total_mailboxes":0,"stored_envelopes":0,"stored_bytes":0,"stored_blob_bytes":0,)"
            R"("expired_envelopes":0,"rejected_quota":0,"accepted_envelopes":0,)"
            R"("duplicate_receipts":0,"total_prekeys":0,"low_watermark_mailboxes":0})");
}

// The smallest target type for json_body: one required number. An empty object lacks it and is a
// shape fault, not a zero.
struct Probe {
  static constexpr std::string_view kJsonName = "Probe";
  uint32_t n = 0;
  template <class V>
  void fields(V& v) {
    v("n", n);
  }
};

// Separates three refusals: 415 for the content type, 400 for text that is not JSON, and 422 for
// valid JSON of the wrong shape. Syntax outranks shape, so the reader must go through the rest of
// the body before it may answer 422.
TEST(RelayServerJsonBody, RejectionsByTypeSyntaxAndShape) {
  struct Case {
    const char* content_type;  // nullptr: none
    const char* body;
    unsigned status;  // 0: read
    const char* prefix;
  };
  const Case cases[] = {
      {"application/json", R"({"n":7})", 0, ""},
      {nullptr, R"({"n":7})", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", R"({"n":7})", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", R"({"n":)", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"n":7} x)", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"n":"7"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"application/json", R"({})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      // A syntax fault after the first shape fault still makes the body no JSON.
      {"application/json", R"({"n":"7"} x)", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({} x)", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"m":1,"n":"7","o":[1,2)", 400,
       "Failed to parse the request body as JSON: "},
      {"application/json", R"({"n":7,"m":"\q"})", 400,
       "Failed to parse the request body as JSON: "},
      {"application/json", R"([{"n":7}])", 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  // Nesting this deep could exhaust the stack of a reader that recurses once per bracket. The
  // second body puts the brackets where a number belongs, so the shape fault comes first and the
  // rest must still be read to reach 400.
  const std::string unclosed(200000, '[');
  const std::string unclosed_member = R"({"n":)" + unclosed;
  for (const auto& c : cases) {
    std::vector<Field> headers;
    if (c.content_type) headers.push_back({"Content-Type", c.content_type});
    auto r = request("POST", "/x", headers);
    r.body = c.body;
    auto read = json_body<Probe>(r);
    if (c.status == 0) {
      ASSERT_TRUE(read.has_value()) << c.body;
      EXPECT_EQ(read->n, 7u);
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().status, c.status) << c.body;
    // rfind from position 0 tests for a prefix, which leaves the parser's detail after the colon
    // unpinned. Unlike the answers of err, these are plain text.
    EXPECT_EQ(read.error().body.rfind(c.prefix, 0), 0u) << read.error().body;
    EXPECT_EQ(header_of(read.error(), "content-type"), "text/plain; charset=utf-8");
  }
  for (const std::string& body : {unclosed, unclosed_member}) {
    auto r = request("POST", "/x", {{"Content-Type", "application/json"}});
    r.body = body;
    auto read = json_body<Probe>(r);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().status, 400u) << body.substr(0, 8);
  }
}

}  // namespace
}  // namespace messenger_relay_server
