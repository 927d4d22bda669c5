#include "messenger_app/self_fanout/self_fanout.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_app/testing/other_own_device.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;

constexpr std::string_view kOwnMailbox = "own-mailbox";

// The own swarm: one fake relay with no one-time prekeys that takes every enqueue.
class SelfFanout : public ::testing::Test {
 protected:
  void fan_out(std::span<const messenger_app::registration::SendTarget> devices, std::string_view text = "hello from here",
               const rc::TransportConfig& transport = {}, std::stop_token stop = {}) {
    std::vector<rc::RelayClient> clients{relay.client()};
    self_fanout_with_term(devices, clients, kOwnMailbox, "chat-bob", "m-1", base::as_bytes(text),
                          transport, a.db(), a.own(), stop);
  }
  // The copies the relay was given, one per envelope id, in arrival order.
  std::vector<proto::EnqueueRequest> copies() const {
    std::vector<proto::EnqueueRequest> out;
    for (const auto& seen : relay.requests()) {
      if (!seen.path.starts_with("/v1/mailbox/enqueue")) continue;
      auto request = MUST(wire_json::from_json<proto::EnqueueRequest>(seen.body));
      bool known = false;
      for (const auto& earlier : out)
        known = known || earlier.envelope.header.envelope_id == request.envelope.header.envelope_id;
      if (!known) out.push_back(std::move(request));
    }
    return out;
  }
  std::optional<store::CryptoSessionRow> row(const OtherDevice& device) {
    return MUST(store::get_crypto_session(a.db(), kSelfDevicesContact, device.id));
  }

  SenderProfile a;
  FakeRelay relay{[](const rc::testing::SeenRequest& seen) -> FakeAnswer {
    if (seen.path == "/v1/prekeys/fetch") return {404, ""};
    return {200, R"({"envelope_id":"x","status":"AcceptedByRelay"})"};
  }};
};

TEST_F(SelfFanout, EachDeviceOpensItsOwnCopy) {
  OtherDevice first('a'), second('b');
  const messenger_app::registration::SendTarget devices[] = {first.entry(), second.entry()};
  fan_out(devices);
  auto sent = copies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].envelope.header.envelope_id, sent[1].envelope.header.envelope_id);
  for (const auto& copy : sent) EXPECT_EQ(copy.envelope.header.recipient_mailbox, kOwnMailbox);

  auto echo = first.open(sent[0], a);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->chat_id, "chat-bob");
  EXPECT_EQ(echo->message_id, "m-1");
  EXPECT_EQ(base::as_text(echo->body), "hello from here");
  EXPECT_FALSE(first.open(sent[1], a)) << "a copy opens at its own device only";
  EXPECT_TRUE(second.open(sent[1], a));
  EXPECT_EQ(row(first)->trust_state, "Verified");

  // The next message goes on the saved sessions.
  fan_out(devices, "and again");
  sent = copies();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(base::as_text(first.open(sent[2], a)->body), "and again");
  EXPECT_EQ(base::as_text(second.open(sent[3], a)->body), "and again");
}

TEST_F(SelfFanout, DevicesLeftWithoutACopy) {
  fan_out({});
  EXPECT_TRUE(relay.requests().empty()) << "no other device: no relay is asked";

  OtherDevice keyless('c', false), served('d');
  const messenger_app::registration::SendTarget devices[] = {keyless.entry(), served.entry()};
  fan_out(devices);
  auto sent = copies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(served.open(sent[0], a));
  EXPECT_TRUE(row(keyless)) << "its session was set up all the same";

  // A copy longer than a sealed payload may be goes to no device.
  fan_out(devices, std::string(kMaxSealedPlaintext, 'x'));
  EXPECT_EQ(copies().size(), 1u);

  // A stored session that does not restore leaves its device without a copy, untouched.
  MUST(store::put_crypto_session(a.db(), {.contact_id = kSelfDevicesContact,
                                          .device_id = served.id,
                                          .session_id = "broken",
                                          .session_blob = base::as_bytes("not a pickle"),
                                          .trust_state = "Verified",
                                          .safety_number_hash = ""}));
  fan_out(devices);
  EXPECT_EQ(copies().size(), 1u);
  EXPECT_EQ(row(served)->session_id, "broken");

  // One stale after a restore is replaced by a new session.
  MUST(store::put_crypto_session(a.db(), {.contact_id = kSelfDevicesContact,
                                          .device_id = served.id,
                                          .session_id = "broken",
                                          .session_blob = base::as_bytes("not a pickle"),
                                          .trust_state = "Verified",
                                          .safety_number_hash = "",
                                          .stale_after_restore = true}));
  fan_out(devices);
  sent = copies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(row(served)->session_id, "broken");
  served.inbound.reset();  // the new session starts afresh at the device
  EXPECT_TRUE(served.open(sent[1], a));
}

TEST_F(SelfFanout, GhostModeWithoutARouteSendsNothingButSavesTheSession) {
  OtherDevice device('e');
  const messenger_app::registration::SendTarget devices[] = {device.entry()};
  fan_out(devices, "direct");
  const size_t asked = relay.requests().size();
  const std::string before(base::as_text(row(device)->session_blob.view()));

  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  fan_out(devices, "hidden", ghost);
  EXPECT_EQ(relay.requests().size(), asked);
  EXPECT_NE(std::string(base::as_text(row(device)->session_blob.view())), before)
      << "the session that encrypted the copy was saved";

  // Without a session to restore, ghost mode sets up none directly.
  OtherDevice fresh('g');
  const messenger_app::registration::SendTarget new_device[] = {fresh.entry()};
  fan_out(new_device, "hidden", ghost);
  EXPECT_EQ(relay.requests().size(), asked);
  EXPECT_FALSE(row(fresh));
}

TEST_F(SelfFanout, ASessionThatCannotBeSavedSendsNoCopyAndTheNextDeviceIsServed) {
  OtherDevice first('1'), second('2');
  const messenger_app::registration::SendTarget devices[] = {first.entry(), second.entry()};
  fan_out(devices, "both");
  ASSERT_EQ(copies().size(), 2u);
  EXPECT_TRUE(first.open(copies()[0], a));
  EXPECT_TRUE(second.open(copies()[1], a));

  // Both sessions restore now, so the first write of the run is the first device's save.
  int writes = 0;
  MUST(a.db().cancel_operations_when([&] { return ++writes == 1; }));
  fan_out(devices, "second only");
  MUST(a.db().cancel_operations_when([] { return false; }));
  auto sent = copies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(first.open(sent[2], a));
  auto echo = second.open(sent[2], a);
  ASSERT_TRUE(echo);
  EXPECT_EQ(base::as_text(echo->body), "second only");

  // The first device's stored ratchet was never used for a copy: its next one opens.
  fan_out(devices, "first again");
  sent = copies();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(base::as_text(first.open(sent[3], a)->body), "first again");
}

// The session is saved before its copy leaves: a stop while the copy is on its way, then the
// next message, leaves both copies readable in order.
TEST_F(SelfFanout, AStopWhileACopyIsSentThenTheNextRunStaysDecryptable) {
  OtherDevice device('f');
  const messenger_app::registration::SendTarget devices[] = {device.entry()};
  std::stop_source stop;
  relay.stop_at_request(2, [&] { stop.request_stop(); });  // 1: the prekey fetch, 2: the copy
  fan_out(devices, "first", {}, stop.get_token());
  ASSERT_EQ(copies().size(), 1u);
  fan_out(devices, "second");
  auto sent = copies();
  ASSERT_EQ(sent.size(), 2u);
  auto first = device.open(sent[0], a);
  ASSERT_TRUE(first);
  EXPECT_EQ(base::as_text(first->body), "first");
  auto second = device.open(sent[1], a);
  ASSERT_TRUE(second) << "the second copy reused the first one's message key";
  EXPECT_EQ(base::as_text(second->body), "second");
}

}  // namespace
