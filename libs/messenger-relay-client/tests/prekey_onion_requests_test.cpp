// Prekey and onion requests against a stand-in relay.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_relay_client/onion_payload.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_relay_client {
namespace {

namespace proto = messenger_relay_protocol;
using testing::FakeAnswer;
using testing::FakeRelay;
using Kind = RelayClientError::Kind;

// One row for the tests that share expect_outcome(): what the relay answers and what the client
// must make of it. No error means success.
struct AnswerCase {
  int status;
  std::string body;
  std::optional<RelayClientError> error;
};

// The ASSERT needs a function that returns void, and on failure it leaves only this helper. The
// calling test goes on, so it must check the result itself before reading a value from it.
template <class T>
void expect_outcome(const base::Result<T, RelayClientError>& result, const AnswerCase& c) {
  if (!c.error) {
    EXPECT_TRUE(result.has_value()) << c.status << " " << c.body;
  } else {
    ASSERT_FALSE(result.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(result.error(), *c.error) << c.status << " " << c.body;
  }
}

// Gives the same request each time, so the body the relay saw can be compared with the JSON of a
// second copy.
proto::PublishPrekeysRequest publish_request() {
  proto::PrekeyBundleRecord bundle{"mbx", 1, 2, {1}, {2}, {{3}, {4}}, 100};
  return {bundle, {5, 6}};
}

TEST(RelayPrekeyRequests, PublishNeedsAPublishResponse) {
  // Any text will do as the status member, but it has to be there. The 410 row has a readable body
  // and still must fail, so the HTTP status is judged before the answer.
  AnswerCase cases[] = {
      {200, R"({"status":"anything"})", std::nullopt},
      {200, "{}", Kind::Malformed},
      {410, R"({"status":"published"})", Kind::Expired},
      {507, "", Kind::QuotaExceeded},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    expect_outcome(relay.client().publish_prekeys(publish_request()), c);
    auto seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/prekeys/publish");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, wire_json::to_json(publish_request()));
  }
}

TEST(RelayPrekeyRequests, FetchGivesTheBundleUnjudged) {
  proto::FetchPrekeysRequest request{"mbx", "peer"};
  // A bundle whose optional member is empty. It must come back equal to what was sent, not be
  // turned into an error for what it lacks.
  proto::PrekeyFetchResult without_one_time{1, {1}, {2}, std::nullopt, 0, true, 7};
  AnswerCase cases[] = {
      {200, wire_json::to_json(without_one_time), std::nullopt},
      {404, "", Kind::NotFound},
      {429, "", Kind::RateLimited},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto result = relay.client().fetch_prekey_bundle(request);
    expect_outcome(result, c);
    // Needed because expect_outcome() cannot stop this test, and the failing rows have no value to
    // compare.
    if (result.has_value()) {
      EXPECT_EQ(*result, without_one_time);
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/prekeys/fetch");
    // Written out by hand instead of made with the codec, so a renamed or reordered member is
    // noticed here.
    EXPECT_EQ(seen.body, R"({"mailbox":"mbx","requester_id":"peer"})");
  }
}

TEST(RelayOnionRequests, ForwardNeverReadsTheAnswer) {
  proto::OnionForwardRequest request{{1, 2, 3}, 3};
  // The first answer is 4096 bytes against a cap of 16 and still succeeds, so the status alone
  // decides, for success and failure alike.
  AnswerCase cases[] = {
      {200, std::string(4096, 'x'), std::nullopt},
      {204, "", std::nullopt},
      {502, "", RelayClientError::server(502)},
      {403, "", Kind::Unauthorized},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    // A cap far below the answer's length: the body is not read, so it does not matter.
    expect_outcome(relay.client(16).forward_onion(request), c);
    auto seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/onion/forward");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    // Bytes travel as a JSON array of numbers, not as hex or base64 text.
    EXPECT_EQ(seen.body, R"({"packet":[1,2,3],"ttl":3})");
  }
}

TEST(RelayOnionRequests, PollGivesTheRawSealedAnswer) {
  proto::OnionForwardRequest request{{1}, 2};
  // Here the cap does count, unlike in forwarding: with 16 bytes allowed, 16 pass and 17 are
  // malformed. An empty answer is a success with no bytes, and the 0xFF bytes, which are not valid
  // UTF-8, must come through unchanged.
  struct PollCase {
    int status;
    std::string body;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, "", std::nullopt},
      {200, std::string(16, '\xff'), std::nullopt},
      {200, std::string(17, 'x'), Kind::Malformed},
      {500, "", RelayClientError::server(500)},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto result = relay.client(16).onion_poll(request);
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << c.body;
      EXPECT_EQ(base::as_text(*result), c.body);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    }
    EXPECT_EQ(relay.only_request().path, "/v1/onion/poll");
  }
}

TEST(RelayOnionRequests, TerminalPayloadIsTheTaggedRequest) {
  proto::OnionTerminalRequest request{proto::OnionTerminalRequest::Invite{"abc"}};
  // The kind comes first and the fields of that kind follow beside it in the same object, with no
  // nesting.
  EXPECT_EQ(base::as_text(onion_terminal_payload(request)),
            R"({"kind":"invite","invite_id":"abc"})");
}

}  // namespace
}  // namespace messenger_relay_client
