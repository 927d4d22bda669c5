/*
 * Checks how ids are split into onion acknowledgement batches and how an acknowledgement run
 * refuses unusable routes. The batch tests build a route of fake hops, pass a reference payload
 * that sets the allowed packet size, and wrap each resulting batch again to measure the packet it
 * makes. The last test points the first hop at a fake relay and expects the failure to come before
 * that relay sees a request.
 */
#include "messenger_app/acks/onion_acks.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/testing/scripted_onion.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_protocol/onion.h"
#include "own_mailbox.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace onion = messenger_registration::onion;
using messenger_app::testing::kOwnMailbox;
using messenger_app::testing::kOwnMailboxOwner;
using Ids = std::vector<std::string>;


// `count` ids of 40 characters each, numbered.
Ids ids(size_t count, char fill = 'e') {
  // The fill must not be a digit: with '0', ids 1 and 10 would pad to the same 40 characters.
  Ids out;
  for (size_t i = 0; i < count; ++i) {
    std::string id = std::to_string(i);
    out.push_back(id + std::string(40 - id.size(), fill));
  }
  return out;
}

// The wrap result is dereferenced unchecked, so pass hops and a payload that can be wrapped.
size_t packet_size(const std::vector<OnionHop>& hops, base::ByteView payload) {
  return onion::wrap_with_reply(hops, payload)->packet.size();
}

// Joins the batches in order and leaves out the oversized ids, so comparing with the input shows a
// lost, repeated or reordered id.
Ids flat(const OnionAckPlan& plan) {
  Ids out;
  for (const Ids& batch : plan.batches) out.insert(out.end(), batch.begin(), batch.end());
  return out;
}

TEST(OnionAckPayload, IsATerminalAckRequest) {
  // The payload goes back through the protocol's own reader, so the test compares decoded fields
  // and does not depend on byte layout.
  auto read = proto::read_terminal_payload(onion_ack_payload(kOwnMailbox, kOwnMailboxOwner, Ids{"a", "b"}));
  ASSERT_TRUE(read);
  auto* ack = std::get_if<proto::AckRequest>(&read->request.value);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(*ack, (proto::AckRequest{std::string(kOwnMailbox), kOwnMailboxOwner, {"a", "b"}}));
}

TEST(OnionAckBatches, EveryIdFitsInOneBatch) {
  testing::PeelingRoute route(3);
  // Three ids of 40 characters are 120 characters of ids, well under the 900 bytes of the
  // reference.
  const base::Bytes reference(900, 'p');
  auto plan = onion_ack_batches(route.hops(), kOwnMailbox, kOwnMailboxOwner, ids(3), reference);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->batches, std::vector<Ids>{ids(3)});
  EXPECT_TRUE(plan->oversized.empty());
}

// A reference at the top and just past the top of the padded size classes: each batch is the
// longest run of ids whose payload stays within the reference's class, never a packet longer
// than the reference's, and the next id opens the next batch.
TEST(OnionAckBatches, BatchesStopAtTheReferencesSizeClass) {
  testing::PeelingRoute route(3);
  // 200 ids of 40 characters come to 8000 characters, more than the largest reference of 4092
  // bytes, so each reference length needs several batches.
  const Ids all = ids(200);
  for (size_t reference_length : {252u, 253u, 1020u, 1021u, 4092u}) {
    SCOPED_TRACE(reference_length);
    const base::Bytes reference(reference_length, 'p');
    const size_t limit = packet_size(route.hops(), reference);
    auto plan = onion_ack_batches(route.hops(), kOwnMailbox, kOwnMailboxOwner, all, reference);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->oversized.empty());
    EXPECT_EQ(flat(*plan), all);
    ASSERT_GT(plan->batches.size(), 1u);
    for (size_t b = 0; b < plan->batches.size(); ++b) {
      const Ids& batch = plan->batches[b];
      EXPECT_LE(packet_size(route.hops(), onion_ack_payload(kOwnMailbox, kOwnMailboxOwner, batch)), limit);
      // The last batch may be short because the ids ran out, so there is no next id to try on it.
      if (b + 1 == plan->batches.size()) continue;
      Ids longer = batch;
      // Adding the next batch's first id must push the packet over the limit; otherwise the batch
      // was closed too early.
      longer.push_back(plan->batches[b + 1].front());
      EXPECT_GT(packet_size(route.hops(), onion_ack_payload(kOwnMailbox, kOwnMailboxOwner, longer)), limit);
    }
  }
}

TEST(OnionAckBatches, AnIdTooLongAloneIsSetAsideAndTheOthersGoOn) {
  testing::PeelingRoute route(2);
  const base::Bytes reference(200, 'p');
  const std::string huge(2000, 'h');
  Ids input = {"a", "b", huge, "c"};
  auto plan = onion_ack_batches(route.hops(), kOwnMailbox, kOwnMailboxOwner, input, reference);
  ASSERT_TRUE(plan);
  // The long id closes the batch that was open: "c" starts a new batch and does not join "a" and
  // "b", although it is just as short.
  EXPECT_EQ(plan->batches, (std::vector<Ids>{{"a", "b"}, {"c"}}));
  EXPECT_EQ(plan->oversized, Ids{huge});
}

TEST(AckOwnOverOnion, NoRouteOrFourHopsFailBeforeAnyRequest) {
  messenger_relay_client::testing::FakeRelay relay({200, R"({"acked":1})"});
  for (size_t count : {0u, 4u}) {
    std::vector<OnionHop> hops = testing::PeelingRoute(count).hops();
    // With four hops the first one leads to the fake relay, so a request sent despite the bad
    // route would be recorded there.
    if (!hops.empty()) hops[0].base = relay.base();
    EXPECT_EQ(onion_ack_batches(hops, kOwnMailbox, kOwnMailboxOwner, Ids{"a"}, base::to_bytes("poll"))
                  .error()
                  .kind,
              MessagingError::Kind::Crypto);
    auto acked = ack_own_over_onion(Ids{"a"}, hops, {}, kOwnMailbox, kOwnMailboxOwner, base::to_bytes("poll"));
    ASSERT_FALSE(acked);
    EXPECT_EQ(acked.error().kind, MessagingError::Kind::Crypto);
  }
  // One relay serves both hop counts, so an empty log covers both runs.
  EXPECT_TRUE(relay.requests().empty());
  // With nothing to acknowledge there is nothing to wrap.
  EXPECT_TRUE(ack_own_over_onion(Ids{}, {}, {}, kOwnMailbox, kOwnMailboxOwner, base::to_bytes("poll")));
}

}  // namespace
}  // namespace messenger_app::messaging
