// Invite administration, anti-spam token and replication requests against a stand-in relay.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_relay_client {
namespace {

namespace proto = messenger_relay_protocol;
using testing::FakeAnswer;
using testing::FakeRelay;
using Kind = RelayClientError::Kind;

// Adding and removing fold each failing status here into RelayUnavailable, so a caller cannot tell
// 403 from 500. Listing, tested below, keeps them apart.
TEST(RelayAdminRequests, AddAndRemoveSendTheBearerAndTheOneToken) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {403, false}, {404, false}, {400, false}, {500, false}};
  for (const auto& c : cases) {
    // Both calls get this same answer. The removal succeeds on a body that speaks of "added", so
    // its success does not hang on a member of its own.
    FakeRelay relay(FakeAnswer{c.status, R"({"added":true})"});
    auto client = relay.client();
    auto added = client.admin_add_invite("admin-secret", "inv-1");
    auto removed = client.admin_remove_invite("admin-secret", "inv-1");
    EXPECT_EQ(added.has_value(), c.ok) << c.status;
    EXPECT_EQ(removed.has_value(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_EQ(added.error(), RelayClientError(Kind::RelayUnavailable)) << c.status;
      EXPECT_EQ(removed.error(), RelayClientError(Kind::RelayUnavailable)) << c.status;
    }
    auto seen = relay.requests();
    // Two calls must make exactly two requests, which also shows that a 500 is not retried. ASSERT
    // protects the indexing below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[1].method, "DELETE");
    for (const auto& s : seen) {
      EXPECT_EQ(s.path, "/v1/admin/invite");
      EXPECT_EQ(s.header("authorization"), "Bearer admin-secret");
      EXPECT_EQ(s.header("content-type"), "application/json");
      // The invite token travels in the JSON body, for DELETE as well as POST, while the admin
      // secret stays in the authorization header.
      EXPECT_EQ(s.body, R"({"token":"inv-1"})");
    }
  }
}

TEST(RelayAdminRequests, ListReadsTheTokens) {
  // The extra member "n" is ignored and the order of the tokens is kept. A 200 without "tokens" is
  // Malformed and does not pass for an empty list.
  struct Case {
    int status;
    const char* body;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, R"({"tokens":["new","old"],"n":2})", std::nullopt},
      {200, "{}", Kind::Malformed},
      {403, "", Kind::Unauthorized},
      {404, "", Kind::NotFound},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto tokens = relay.client().admin_list_invites("admin-secret");
    if (!c.error) {
      ASSERT_TRUE(tokens.has_value());
      EXPECT_EQ(*tokens, (std::vector<std::string>{"new", "old"}));
    } else {
      ASSERT_FALSE(tokens.has_value()) << c.status;
      EXPECT_EQ(tokens.error(), *c.error) << c.status;
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/v1/admin/invite");
    EXPECT_EQ(seen.header("authorization"), "Bearer admin-secret");
  }
}

TEST(RelayAdminRequests, AdminTokenThatCouldSplitTheHeaderIsNeverSent) {
  FakeRelay relay(FakeAnswer{200, R"({"tokens":[]})"});
  auto client = relay.client();
  // The CR LF would end the authorization line and turn the rest into a header of its own.
  const char* token = "secret\r\nx-evil: 1";
  EXPECT_EQ(client.admin_add_invite(token, "i").error(), RelayClientError(Kind::RelayUnavailable));
  EXPECT_EQ(client.admin_remove_invite(token, "i").error(),
            RelayClientError(Kind::RelayUnavailable));
  // The same bad token gives Malformed here, but RelayUnavailable from the two calls above, which
  // report their failures under that one kind.
  EXPECT_EQ(client.admin_list_invites(token).error(), RelayClientError(Kind::Malformed));
  // The relay stands ready with a 200, so the refusals must happen in the client before anything
  // is sent.
  EXPECT_TRUE(relay.requests().empty());
}

TEST(RelayTokenRequests, IssueSendsJsonAndReadsRawBytesUnderTheClientCap) {
  proto::IssueTokenRequest request{{1, 2}, "tx", {3}, {4}, 1, {5}};
  // Runs with a client cap of 16: sixteen bytes pass and seventeen are Malformed. The bytes are
  // not JSON, so a success shows that the answer is handed over undecoded.
  struct Case {
    int status;
    std::string body;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, std::string(16, '\x01'), std::nullopt},
      {200, std::string(17, '\x01'), Kind::Malformed},
      {503, "", RelayClientError::server(503)},
      {429, "", Kind::RateLimited},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto client = relay.client(16);
    auto signature = client.issue_token(request);
    auto pubkey = client.fetch_token_pubkey();
    // The relay gives both endpoints the same answer, so one set of checks serves both results.
    // Pointers avoid copying them, which is why the value below takes two dereferences: one for
    // the pointer, one for the result.
    for (const auto* result : {&signature, &pubkey}) {
      if (!c.error) {
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(base::as_text(**result), c.body);
      } else {
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error(), *c.error);
      }
    }
    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/tokens/issue");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // The expected body comes from the same encoder the protocol types use, so the check follows
    // the record if its members change.
    EXPECT_EQ(seen[0].body, wire_json::to_json(request));
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].path, "/v1/tokens/pubkey");
  }
}

TEST(RelayReplicationRequests, ReplicateSendsTheSignedRequestUnchanged) {
  proto::ReplicateRequest request;
  request.envelope.header.envelope_id = "e1";
  // A negative hint must reach the wire as it is, neither clamped nor dropped.
  request.expires_at_hint = -5;
  // Parentheses give 32 bytes of value 1; braces would give the two bytes 32 and 1.
  request.peer_pubkey = base::Bytes(32, 1);
  request.sig = base::Bytes(64, 2);
  FakeRelay relay(FakeAnswer{200, R"({"stored":false,"duplicate":true})"});
  auto answer = relay.client().replicate(request);
  ASSERT_TRUE(answer.has_value()) << display(answer.error());
  // A duplicate that was not stored again is still a successful answer, told apart by its flags
  // and not by an error.
  EXPECT_EQ(*answer, (proto::ReplicateResponse{false, true}));
  auto seen = relay.only_request();
  EXPECT_EQ(seen.path, "/v1/internal/replicate");
  EXPECT_EQ(seen.body, wire_json::to_json(request));
  // A FakeRelay is built around its answer, so the refusal needs a second one.
  FakeRelay refusing(FakeAnswer{403, ""});
  EXPECT_EQ(refusing.client().replicate(request).error(), RelayClientError(Kind::Unauthorized));
}

}  // namespace
}  // namespace messenger_relay_client
