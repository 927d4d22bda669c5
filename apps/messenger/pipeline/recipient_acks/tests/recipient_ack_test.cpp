// A receipt pass that sends nothing: no usable mailbox, closed gates and an onion-only transport
// without a route leave the waiting id listed and uncounted; a raised stop ends the pass before
// the first write, or abandons the write in flight keeping the counted attempt and the sealed
// receipt, and the later ids are not tried.
#include "messenger_app/recipient_acks/recipient_ack.h"

#include <gtest/gtest.h>

#include "http/testing/loopback_server.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_store/contacts.h"

namespace messenger_app::messaging {
namespace {

namespace rr = receipt_retry;
namespace rc = messenger_relay_client;
using messenger_app::testing::kBobMailbox;
using messenger_app::testing::SwarmSides;

// Gives 0 both for an id without an entry and for one not yet attempted, so callers need not know
// whether a refused pass made an entry.
uint32_t attempts(SwarmSides& sides, std::string_view id) {
  auto map = MUST(rr::load(sides.a.db(), "bob"));
  auto found = map.find(std::string(id));
  return found == map.end() ? 0 : found->second.attempts;
}

TEST(SendRecipientAck, NothingIsSentWithoutAMailboxAnOpenGateOrARoute) {
  rc::TransportConfig ghost;
  // This flag alone selects ghost mode, in which a missing route must not fall back to a direct
  // send.
  ghost.require_tls_hops = true;
  rc::TransportConfig onion_only;
  onion_only.onion_only = true;
  struct Case {
    const char* name;
    // Without a value the mailbox is not stored at all, which differs from the blank one below;
    // without a trust value the contact keeps the state the fixture gave it.
    std::optional<std::string_view> mailbox;
    std::optional<std::string_view> trust;
    rc::TransportConfig transport;
  };
  const Case cases[] = {
      {"no mailbox", std::nullopt, std::nullopt, {}},
      {"blank mailbox", " \t\n", std::nullopt, {}},
      {"no relay of the mailbox", kBobMailbox, std::nullopt, {}},
      {"blocked", kBobMailbox, "Blocked", {}},
      {"pending inbound", kBobMailbox, "PendingInbound", {}},
      {"identity changed", kBobMailbox, "IdentityChanged", {}},
      {"ghost without a route", kBobMailbox, std::nullopt, ghost},
      {"onion-only without a route", kBobMailbox, std::nullopt, onion_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwarmSides sides;
    // The call below takes no mailbox argument, so the stored one is what the pass has to work
    // with.
    if (c.mailbox) sides.a.blob("mb:bob", *c.mailbox);
    if (c.trust)
      MUST(messenger_store::set_crypto_contact_trust(sides.a.db(), "bob", *c.trust, false));
    MUST(ack_wait_push(sides.a.db(), "bob", "m-1"));
    EXPECT_FALSE(send_recipient_ack(sides.a.db(), c.transport, sides.session, "bob",
                                    kPrimaryDevice, sides.a.history_key(), "m-1"));
    // The id stays listed and its count stays at zero, so a later pass can still try it with all
    // its attempts.
    EXPECT_EQ(ack_wait_list(sides.a.db(), "bob"), std::vector<std::string>{"m-1"});
    EXPECT_EQ(attempts(sides, "m-1"), 0u);
    EXPECT_EQ(sides.a.chat_rows("receipts:bob"), "");
  }
}

TEST(SendRecipientAck, AStopEndsThePassKeepingWhatWasSaved) {
  constexpr uint64_t kNow = 1'800'000'000;
  SwarmSides sides;
  MUST(ack_wait_push_at(sides.a.db(), "bob", "m-1", kNow));
  // The second id shows whether a pass goes on after the stop: it is listed like the first, so a
  // pass that went on would count an attempt for it.
  MUST(ack_wait_push_at(sides.a.db(), "bob", "m-2", kNow));

  // Declared before the relay, whose handler holds it by reference, so that it is destroyed after
  // the relay.
  std::stop_source stop;
  // The relay raises the stop while the receipt's write is in flight and never answers.
  http::testing::LoopbackServer relay([&](http::testing::Connection& connection) {
    (void)connection.read_request();
    // Raised only once the request has been read, so the write has certainly reached the relay by
    // then.
    stop.request_stop();
  });
  // The route is handed in ready made, so the pass writes straight to the loopback relay.
  ReceiptRoute route{
      .via = ReceiptRoute::Swarm{{MUST(rc::RelayClient::with_transport(relay.base(), {}))}, {}},
      .term = 3'600};
  auto pass = [&](std::stop_token token) {
    return send_recipient_ack_via_at(sides.a.db(), {}, route, sides.session, "bob",
                                     kPrimaryDevice, sides.a.history_key(), "m-1", kBobMailbox,
                                     kNow, token);
  };

  // A separate source is needed because a raised stop cannot be lowered again, and the second pass
  // has to start with its own still clear.
  std::stop_source raised;
  raised.request_stop();
  EXPECT_FALSE(pass(raised.get_token()));
  EXPECT_EQ(attempts(sides, "m-1"), 0u) << "stopped before the first attempt";
  EXPECT_EQ(relay.accepted(), 0);

  EXPECT_FALSE(pass(stop.get_token()));
  // Shows that the stop came during the write and not before it, as in the first pass.
  EXPECT_GE(relay.accepted(), 1);
  auto map = MUST(rr::load(sides.a.db(), "bob"));
  // The count and the sealed receipt were saved before the write began, so abandoning the write
  // loses neither.
  EXPECT_EQ(map.at("m-1").attempts, 1u);
  EXPECT_TRUE(map.at("m-1").prepared) << "the sealed receipt is kept for the next pass";
  EXPECT_EQ(map.at("m-2").attempts, 0u) << "the pass ended at the stop";
  EXPECT_EQ(ack_wait_list(sides.a.db(), "bob"), (std::vector<std::string>{"m-1", "m-2"}));
}

}  // namespace
}  // namespace messenger_app::messaging
