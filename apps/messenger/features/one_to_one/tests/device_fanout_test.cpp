/*
 * Checks the fan-out by what the scripted relays were sent, what the receiving devices can open
 * and which chat row is left. The DeviceFanout fixture sets sessions up through one relay and
 * sends the copies to five others. These need their answers before fan_out is called, usually from
 * script, which also discards what the earlier relays recorded. A second fan_out in the same test
 * goes on with the sessions stored by the first.
 */
#include "messenger_app/one_to_one/device_fanout.h"

#include <gtest/gtest.h>

#include <memory>

#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_app/swarm_write/testing/scripted_relay.h"
#include "messenger_app/testing/other_own_device.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"
#include "messenger_store/sessions.h"
#include "send_outcome.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace rc = messenger_relay_client;
using messenger_app::registration::SendTarget;
using Kind = rc::RelayClientError::Kind;

constexpr std::string_view kMailbox = "mb:bob";
constexpr std::string_view kChat = "chat-bob";

TEST(FanoutSendStatus, FoldsTheDevicesStates) {
  using S = ChatStatus;
  // Acked and Fetched do not count as taken, so Acked beside AcceptedByRelay gives Degraded.
  const struct {
    std::vector<S> devices;
    S message;
  } cases[] = {
      {{}, S::Failed},
      {{S::Failed, S::Failed}, S::Failed},
      {{S::AcceptedByRelay, S::AcceptedByRelay}, S::AcceptedByRelay},
      {{S::AcceptedByRelay, S::Failed}, S::Degraded},
      {{S::Degraded}, S::Degraded},
      {{S::Sending, S::Fetched}, S::Failed},  // only AcceptedByRelay and Degraded were taken
      {{S::AcceptedByRelay, S::Acked}, S::Degraded},
  };
  for (const auto& c : cases) EXPECT_EQ(fanout_send_status(c.devices), c.message);
}

// Sender A and two listed devices of contact B, whose sessions are set up against a relay that
// has no one-time prekey to give; the copies go to five scripted relays.
class DeviceFanout : public ::testing::Test {
 protected:
  DeviceFanout() {
    devices_.emplace_back('a');
    devices_.emplace_back('b');
    // This trust leaves the send gate open, so a test has to set another one to be refused.
    a.contact("bob", "Unverified");
  }

  std::vector<SendTarget> targets() {
    std::vector<SendTarget> out;
    for (const auto& device : devices_) out.push_back(device.entry());
    return out;
  }
  // Five relays; relay i signs receipts for every copy when i < signing, else takes copies
  // without one.
  void script(size_t signing, size_t copies = 2) {
    relays_.clear();
    for (uint8_t i = 0; i < 5; ++i) {
      std::vector<RelayAnswer> answers;
      // A relay that does not sign needs two answers for each copy, since the refused enqueue is
      // followed by a plain one. For two copies that makes four answers, against two for a signing
      // relay.
      for (size_t n = 0; n < copies; ++n) {
        if (i < signing) {
          // Relay i signs with key i + 1, so the five relays match the keys 1 to 5 that fan_out
          // lists.
          answers.push_back(receipt_by(uint8_t(i + 1)));
        } else {
          answers.push_back(refuses(Kind::NotFound));  // the receipt-carrying enqueue
          answers.push_back(accepts());                // the plain one
        }
      }
      relays_.emplace_back("https://relay-" + std::to_string(i), std::move(answers));
    }
  }
  Result<ChatStatus> fan_out(std::string_view text, std::vector<SendTarget> devices = {},
                             std::stop_token stop = {}) {
    // An empty list stands for both fixture devices, so this helper cannot try a fan-out to no
    // device.
    if (devices.empty()) devices = targets();
    std::vector<RelayKey> keys;
    for (uint8_t n = 1; n <= 5; ++n) keys.push_back(relay_key(n));
    std::sort(keys.begin(), keys.end());
    const SwarmSend send{.contact_id = "bob",
                         .chat_id = kChat,
                         .recipient_mailbox = kMailbox,
                         .message_id = "m-1",
                         .plaintext = base::as_bytes(text)};
    const auto setup = std::vector<rc::RelayClient>{setup_relay_.client()};
    // Uses the same enqueue_over_swarm as swarm_copy_writer, but over the scripted relays. It
    // captures by reference and must not be kept beyond this call.
    CopyWriter write = [&](const messenger_relay_protocol::EnqueueRequest& request,
                           relay_receipts::WriteQuorum& quorum) {
      return enqueue_over_swarm(std::span<const ScriptedRelay>(relays_), a.db(), request, quorum,
                                stop);
    };
    return send_fanout_with_term(keys, a.db(), a.own(), {}, send, devices, a.history_key(), setup,
                                 3600, write, stop);
  }
  // The copies the relay was sent, as enveloped requests.
  std::vector<messenger_relay_protocol::Envelope> copies_at(size_t relay) {
    std::vector<messenger_relay_protocol::Envelope> out;
    for (const SentExchange& sent : relays_[relay].sent()) {
      // A refused enqueue and the plain one after it carry the same envelope id and follow each
      // other, so they are counted as one copy.
      if (!out.empty() && out.back().header.envelope_id == sent.envelope_id) continue;
      messenger_relay_protocol::Envelope envelope;
      envelope.header.envelope_id = sent.envelope_id;
      envelope.payload.sealed_blob = sent.sealed;
      out.push_back(std::move(envelope));
    }
    return out;
  }
  std::optional<std::string> opened(size_t device, const messenger_relay_protocol::Envelope& copy) {
    auto payload = devices_[device].open_copy(copy, a);
    if (!payload) return std::nullopt;
    return std::string(base::as_text(*payload));
  }

  SenderProfile a;
  std::vector<OtherDevice> devices_;
  std::vector<ScriptedRelay> relays_;
  rc::testing::FakeRelay setup_relay_{rc::testing::FakeAnswer{404, ""}};
};

TEST_F(DeviceFanout, EveryDeviceGetsACopyOfItsOwnWithItsMarker) {
  script(5);
  EXPECT_EQ(outcome(fan_out("hello both")), "AcceptedByRelay");
  EXPECT_EQ(a.chat_rows(kChat), "m-1 out m-1 AcceptedByRelay hello both\n");

  const auto copies = copies_at(0);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0].header.envelope_id, copies[1].header.envelope_id);
  // Copies leave in the order of targets(), so copy d belongs to device d, and 1 - d is the other
  // device.
  for (size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(opened(d, copies[d]), "hello both") << d;
    EXPECT_EQ(opened(1 - d, copies[d]), std::nullopt) << "device " << 1 - d << " read another's";
    const std::string tag = devices_[d].id.substr(0, kDeviceTagSize);
    EXPECT_EQ(
        a.blob_text(std::string(messenger_store::kCopyMarkerPrefix) + copies[d].header.envelope_id),
        "m-1\n" + tag);
    // A copy is sealed once and the same bytes go to each relay; sealing again for each relay
    // would make the blobs differ.
    for (size_t r = 1; r < 5; ++r)
      EXPECT_EQ(copies_at(r)[d].payload.sealed_blob, copies[d].payload.sealed_blob) << r;
  }
}

TEST_F(DeviceFanout, EachCopyIsJudgedByItsReceipts) {
  // Four receipts of five are enough for AcceptedByRelay. With three or none the copy was still
  // taken, hence Degraded and not Failed.
  const struct {
    size_t signing;
    ChatStatus state;
  } cases[] = {{5, ChatStatus::AcceptedByRelay},
               {4, ChatStatus::AcceptedByRelay},
               {3, ChatStatus::Degraded},
               {0, ChatStatus::Degraded}};  // taken without receipts
  // Each case sends m-1 again, so the chat keeps a single row that shows the latest state.
  for (const auto& c : cases) {
    script(c.signing);
    EXPECT_EQ(outcome(fan_out("text")), name(c.state)) << c.signing;
    EXPECT_EQ(a.chat_rows(kChat), "m-1 out m-1 " + std::string(name(c.state)) + " text\n");
  }
}

TEST_F(DeviceFanout, NoRelayTakingACopyIsFailed) {
  // Relays with no scripted answers take nothing, so both copies fail.
  relays_.clear();
  for (int i = 0; i < 5; ++i) relays_.emplace_back("https://relay-" + std::to_string(i),
                                                   std::vector<RelayAnswer>{});
  EXPECT_EQ(outcome(fan_out("text")), "Failed");
  // fan_out leaves record_row and record_failure at their defaults, and with these a failed
  // message still gets its row.
  EXPECT_EQ(a.chat_rows(kChat), "m-1 out m-1 Failed text\n");
}

TEST_F(DeviceFanout, ADeviceWithoutEnvelopeKeyCountsFailed) {
  OtherDevice keyless('c', false);
  script(5);
  std::vector<SendTarget> devices = targets();
  // Placed between the two others, so the copy for the last device shows that the fan-out goes on
  // after a failure.
  devices.insert(devices.begin() + 1, keyless.entry());
  EXPECT_EQ(outcome(fan_out("three devices", devices)), "Degraded");
  // The keyless device fails before anything is written for it: two copies reach the relay, and
  // two accepted states with one Failed fold to Degraded.
  EXPECT_EQ(copies_at(0).size(), 2u);
  EXPECT_EQ(opened(1, copies_at(0)[1]), "three devices");
}

TEST_F(DeviceFanout, TextUpToTheLimit) {
  script(5);
  // One byte over the limit is refused with no row and no exchange, while a text of exactly the
  // limit is sent whole.
  auto over = fan_out(std::string(kMaxFanoutText + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), MessagingError::text_too_long(kMaxFanoutText + 1, kMaxFanoutText));
  EXPECT_EQ(a.chat_rows(kChat), "");
  EXPECT_TRUE(relays_[0].sent().empty());

  EXPECT_EQ(outcome(fan_out(std::string(kMaxFanoutText, 'x'))), "AcceptedByRelay");
  EXPECT_EQ(opened(1, copies_at(4)[1]), std::string(kMaxFanoutText, 'x'));
}

TEST_F(DeviceFanout, AClosedGateLeavesARowFailedAndAsksNoRelay) {
  for (std::string_view trust : {"Blocked", "PendingInbound", "IdentityChanged"}) {
    a.contact("bob", trust);
    script(5);
    auto sent = fan_out("no");
    ASSERT_FALSE(sent) << trust;
    EXPECT_EQ(sent.error(), MessagingError(MessagingError::Kind::ContactNotTrusted));
    // The dash stands where a sent message shows its relay envelope id; a refused row has none.
    EXPECT_EQ(a.chat_rows(kChat), "m-1 out - Failed no\n");
    EXPECT_TRUE(relays_[0].sent().empty());
  }
}

// A stop raised while the first device's copy is being written: that copy's session step is
// already stored, so the next attempt seals under a new message key and the device opens both.
TEST_F(DeviceFanout, AStopInMidFanOutThenARerunOpensEveryCopy) {
  script(5);
  std::stop_source stop;
  // The stop comes during the first device's write, so the loop ends before the second device is
  // served.
  relays_[2].raise_on_exchange(stop);
  (void)fan_out("twice", {}, stop.get_token());
  EXPECT_EQ(a.chat_rows(kChat), "") << "no row after the stop";
  const auto first_run = copies_at(0);
  ASSERT_EQ(first_run.size(), 1u);

  // New relays but the same store, so the second run continues from the session state that the
  // first one saved.
  script(5);
  EXPECT_EQ(outcome(fan_out("twice")), "AcceptedByRelay");
  const auto second_run = copies_at(0);
  ASSERT_EQ(second_run.size(), 2u);
  // The first device gets the message twice, under two envelope ids, and must be able to open both
  // copies.
  EXPECT_EQ(opened(0, first_run[0]), "twice");
  EXPECT_EQ(opened(0, second_run[0]), "twice");
  EXPECT_EQ(opened(1, second_run[1]), "twice");
}

TEST_F(DeviceFanout, AStoreErrorSavingASessionEndsTheFanOut) {
  script(5);
  // This run sets up and stores both sessions, so the next one reads them and makes no write
  // before sealing.
  ASSERT_EQ(outcome(fan_out("kept")), "AcceptedByRelay");
  script(5);
  // With the sessions set up, the first write of a fan-out is the first device's session.
  int writes = 0;
  MUST(a.db().cancel_operations_when([&] { return ++writes == 1; }));
  auto sent = fan_out("kept");
  // The first predicate refers to the local counter, so it is replaced before the counter goes out
  // of scope, and before the rows are read.
  MUST(a.db().cancel_operations_when([] { return false; }));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), MessagingError(MessagingError::Kind::Store));
  // Holds because the session is saved before the copy is written to a relay.
  EXPECT_TRUE(relays_[0].sent().empty()) << "a copy left without its session stored";
  // This is the row of the first fan-out; the one that ended early wrote none.
  EXPECT_EQ(a.chat_rows(kChat), "m-1 out m-1 AcceptedByRelay kept\n");
}

}  // namespace
