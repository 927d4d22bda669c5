/*
 * Sends the same small envelope through the relay client's two enqueue calls and checks which
 * RelayClientError each scripted answer turns into. The request helper builds equal requests on
 * each call, so the recorded bodies can be compared with a freshly serialised one. A second test
 * raises a stop while a request is under way and expects an error instead of the answer.
 */
#include "messenger_app/delivery/enqueue_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "json/codec.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using rc::RelayClientError;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;
using Kind = RelayClientError::Kind;

// Checked at compile time: if RelayClient stops satisfying the concept, the build breaks here
// rather than inside a template that uses it.
static_assert(EnqueueTransport<rc::RelayClient>);

proto::EnqueueRequest request() {
  proto::EnqueueRequest r;
  r.envelope.header.envelope_id = "e1";
  r.envelope.header.recipient_mailbox = "mbx";
  r.envelope.payload.sealed_blob = {1, 2, 3};
  return r;
}

// Both operations through the seam, as the swarm writes call them.
template <EnqueueTransport T>
std::pair<std::optional<RelayClientError>, std::optional<RelayClientError>> both_errors(
    const T& transport, std::stop_token stop = {}) {
  // The plain call goes first and the v2 call second; the table test reads the recorded requests
  // as seen[0] and seen[1] in this order.
  auto plain = transport.enqueue_envelope(request(), stop);
  auto v2 = transport.enqueue_envelope_v2(request(), stop);
  // nullopt stands for success, so a call that unexpectedly succeeds compares unequal to the
  // expected error instead of having its missing error read.
  return {plain.has_value() ? std::nullopt : std::optional(plain.error()),
          v2.has_value() ? std::nullopt : std::optional(v2.error())};
}

TEST(EnqueueTransport, StatusesMapToErrorsOnBothPaths) {
  // Handed to the client as its body cap. The last row's body is 2 * 256 spaces plus two brackets,
  // 514 bytes, and so over it.
  constexpr uint64_t kCap = 256;
  struct Case {
    int status;
    std::string body;
    RelayClientError error;
  } cases[] = {
      {404, "", Kind::NotFound},
      {405, "", Kind::RelayUnavailable},
      {401, "", Kind::Unauthorized},
      {403, "", Kind::Unauthorized},
      {503, "", RelayClientError::server(503)},
      {507, "", Kind::QuotaExceeded},
      {200, "", Kind::Malformed},
      {200, "not json", Kind::Malformed},
      {200, "[" + std::string(kCap * 2, ' ') + "]", Kind::Malformed},  // over the body cap
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto client = relay.client(kCap);
    EXPECT_EQ(client.base(), relay.base());
    auto [plain, v2] = both_errors(client);
    EXPECT_EQ(plain, c.error) << c.status << " " << c.body.size();
    EXPECT_EQ(v2, c.error) << c.status << " " << c.body.size();
    auto seen = relay.requests();
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/v1/mailbox/enqueue");
    EXPECT_EQ(seen[1].path, "/v1/mailbox/enqueue_v2");
    EXPECT_EQ(seen[0].body, wire_json::to_json(request()));
    EXPECT_EQ(seen[1].body, seen[0].body);
  }
}

TEST(EnqueueTransport, StoppedRequestIsRelayUnavailable) {
  FakeRelay relay(FakeAnswer{200, "{}"});
  std::stop_source stop;
  // The stop comes from the relay's own hook at the first request, so the call has already reached
  // the relay when it is stopped. The single recorded request at the end shows that a stopped call
  // is not sent again.
  relay.stop_at_request(1, [&] { stop.request_stop(); });
  auto client = relay.client();
  auto answer = client.enqueue_envelope_v2(request(), stop.get_token());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), RelayClientError(Kind::RelayUnavailable));
  EXPECT_EQ(relay.requests().size(), 1u);
}

}  // namespace
}  // namespace messenger_app::messaging
