// Mailbox acknowledgements at three real relays on loopback that all keep the same mailbox: a
// poll pass acknowledges at the relays it polled and fans out the rest, and the handled
// envelopes are gone from every relay; along an onion route through the same relays the last
// hop deletes what it is told, batch after batch, and a first hop that refuses the second of
// three batches ends the operation there.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/acks/mailbox_acks.h"
#include "messenger_app/acks/onion_acks.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using Ids = std::vector<std::string>;

constexpr std::string_view kMailbox = "own-mailbox";
const base::Bytes kOwner = {'o', 'w', 'n', 'e', 'r'};

class MailboxAcks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      ASSERT_TRUE(relay);
      clients_.push_back(rc::RelayClient::with_transport(relay->base, {}).value());
      relays_.push_back(std::move(*relay));
      // The mailbox is registered by the first publication of its bundle.
      ASSERT_TRUE(register_mailbox(*clients_.back(), kMailbox, kOwner));
    }
  }

  // Every relay keeps each envelope, as a swarm write leaves it.
  void store_everywhere(const Ids& ids) {
    for (const std::string& id : ids) {
      auto request = MUST(messaging::enqueue_request_for_sealed(db_, kMailbox, id,
                                                                base::Bytes(300, 0x42), 3600));
      for (auto& client : clients_) ASSERT_TRUE(client->enqueue_envelope(request)) << id;
    }
  }

  Ids held_by(size_t relay) const {
    auto polled = clients_[relay]->poll_mailbox({std::string(kMailbox), kOwner, {}, 100});
    EXPECT_TRUE(polled);
    Ids ids;
    if (polled) {
      for (const auto& envelope : *polled) ids.push_back(envelope.header.envelope_id);
    }
    return ids;
  }

  std::vector<messenger_registration::onion::OnionHop> route() const {
    std::vector<messenger_registration::onion::OnionHop> hops;
    for (size_t i = 0; i < relays_.size(); ++i) hops.push_back(hop(relays_[i].base));
    return hops;
  }
  static messenger_registration::onion::OnionHop hop(const std::string& base) {
    auto info = rc::RelayClient::with_transport(base, {}).value().relay_info();
    EXPECT_TRUE(info && info->onion_pubkey);
    auto key = base::from_hex_fixed<messenger_registration::onion::kKeySize>(
        info && info->onion_pubkey ? *info->onion_pubkey : "");
    EXPECT_TRUE(key);
    return {base, key ? *key : std::array<uint8_t, 32>{}};
  }
  static std::string poll_reference() {
    proto::CursorOnionPollRequest poll;
    poll.mailbox = std::string(kMailbox);
    poll.owner_token = kOwner;
    poll.max = 100;
    return wire_json::to_json(poll);
  }

  messenger_app::testing::TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
  std::vector<PlainRelay> relays_;
  std::vector<std::optional<rc::RelayClient>> clients_;
};

TEST_F(MailboxAcks, APassLeavesNoHandledEnvelopeOnAnyRelay) {
  store_everywhere({"env-a", "env-b", "env-c", "env-kept"});
  // Relay 0 served and took {a, b}, relay 1 {b, c}; relay 2 was not reached in the pass.
  messaging::AckRound round(3);
  round.note(0, messaging::ack_own_on(*clients_[0], kMailbox, kOwner, Ids{"env-a", "env-b"}));
  round.note(1, messaging::ack_own_on(*clients_[1], kMailbox, kOwner, Ids{"env-b", "env-c"}));
  EXPECT_EQ(held_by(0), (Ids{"env-c", "env-kept"}));
  messaging::fan_out_acks(clients_, kMailbox, kOwner, round);
  for (size_t relay = 0; relay < 3; ++relay) EXPECT_EQ(held_by(relay), Ids{"env-kept"}) << relay;
}

TEST_F(MailboxAcks, AlongAnOnionRouteTheLastHopDeletesEveryBatch) {
  Ids ids;
  for (int i = 0; i < 40; ++i) ids.push_back("envelope-" + std::to_string(i) + "-of-the-pass");
  store_everywhere(ids);
  const std::string reference = poll_reference();
  const auto hops = route();
  auto plan = messaging::onion_ack_batches(hops, kMailbox, kOwner, ids, base::as_bytes(reference));
  ASSERT_TRUE(plan);
  EXPECT_GT(plan->batches.size(), 1u);  // a poll-sized packet holds only some of the ids

  auto acked = messaging::ack_own_over_onion(ids, hops, {}, kMailbox, kOwner,
                                             base::as_bytes(reference));
  ASSERT_TRUE(acked) << messaging::debug(acked.error());
  EXPECT_EQ(*acked, ids);
  EXPECT_TRUE(held_by(2).empty());
  EXPECT_EQ(held_by(0).size(), ids.size());  // only the terminal is told
}

TEST_F(MailboxAcks, AFailedSecondBatchEndsTheOperation) {
  // The first hop forwards one packet a minute: the first batch passes, the second is refused.
  auto limited = start_plain_relay(
      {{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}, {"TAVRIN_RELAY_FORWARD_MAX_PER_MIN", "1"}});
  ASSERT_TRUE(limited);
  const std::vector<messenger_registration::onion::OnionHop> hops = {
      hop(limited->base), hop(relays_[1].base), hop(relays_[2].base)};
  Ids ids;
  for (int i = 0; i < 90; ++i) ids.push_back("envelope-" + std::to_string(i) + "-of-the-pass");
  store_everywhere(ids);
  const std::string reference = poll_reference();
  auto plan = messaging::onion_ack_batches(hops, kMailbox, kOwner, ids, base::as_bytes(reference));
  ASSERT_TRUE(plan);
  ASSERT_GE(plan->batches.size(), 3u);
  // Both batches must fall in one minute of the relay's window.
  const auto second = std::time(nullptr) % 60;
  if (second >= 58) std::this_thread::sleep_for(std::chrono::seconds(61 - second));

  auto acked = messaging::ack_own_over_onion(ids, hops, {}, kMailbox, kOwner,
                                             base::as_bytes(reference));
  ASSERT_FALSE(acked);
  EXPECT_EQ(acked.error(), messaging::MessagingError::relay(rc::RelayClientError::Kind::RateLimited))
      << messaging::debug(acked.error());
  // The terminal deleted the first batch only: the second was refused, the third never sent.
  const Ids& first = plan->batches[0];
  EXPECT_EQ(held_by(2), Ids(ids.begin() + std::ptrdiff_t(first.size()), ids.end()));
}

}  // namespace
}  // namespace e2e
