// The group senders against one stand-in relay that answers every request alike (single-relay
// form), on the group trust fixture's profile: this device with another own device, Bob with a
// two-device list, Carol with one device. A device copy that failed to go out is sent again
// byte for byte without another session step; a stop in mid fan-out leaves what was sealed to
// be sent again and the message row in place; the device path's answers without the network;
// a snapshot's owed members and its outbox; which rekey marks distribute before a message.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "group_trust_fixture.h"
#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_traffic/device_controls.h"
#include "messenger_app/group_traffic/group_controls.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/group_traffic/key_distribution.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/testing/held_relay.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_app/testing/send_outcome.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/chats.h"
#include "messenger_store/create_once.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_app::groups::testing {
namespace {

using messaging::ChatStatus;
using v2::DeviceDeliveryOutcome;

constexpr std::string_view kGroup = "g-1";
constexpr std::string_view kTaken =
    R"({"envelope_id":"x","status":"AcceptedByRelay","size_bucket":0})";
// Bob's device ids: the hex of the fixture's device keys, 32 bytes of 0xb1 and of 0xb2.
std::string repeated(std::string_view two, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += two;
  return out;
}
const std::string kBob1 = repeated("b1", 32), kBob2 = repeated("b2", 32);

using messenger_app::testing::outcome;

messenger_relay_client::RelayClient client_of(const messenger_app::testing::ScriptedRelay& relay) {
  return MUST(messenger_relay_client::RelayClient::with_transport(relay.base(), {}));
}

class GroupSenders : public GroupTrust {
 protected:
  GroupSenders() {
    list_own_devices();
    add_bob();
    MUST(messenger_store::create_group(db(), kGroup, "g", "me", 1));
    MUST(messenger_store::add_group_member(db(), kGroup, "bob", kBobMailbox, "member"));
    MUST(messenger_store::add_group_member(db(), kGroup, "me", kMe, "owner"));
  }

  // The bodies of the plain enqueues the relay received, oldest first.
  std::vector<std::string> enqueued() {
    std::vector<std::string> bodies;
    for (const auto& request : relay_.received())
      if (request.head.starts_with("POST /v1/mailbox/enqueue ")) bodies.push_back(request.body);
    return bodies;
  }
  // Raises the stop when the relay receives its `n`th plain enqueue (counted from now).
  void stop_at_enqueue(size_t n) {
    const size_t before = enqueued().size();
    relay_.before_answer([this, n, before] {
      if (enqueued().size() == before + n) stop_.request_stop();
    });
  }
  base::Bytes session_of(std::string_view contact, std::string_view device) {
    auto row = MUST(messenger_store::get_crypto_session(db(), contact, device));
    if (!row) return {};
    return base::Bytes(row->session_blob.view().begin(), row->session_blob.view().end());
  }
  size_t prepared_copies() {
    return MUST(messenger_store::keys_with_prefix(db(), messaging::kGroupDeviceCopyPrefix))
        .size();
  }
  int64_t own_iteration() {
    auto chain = MUST(messenger_store::read_group_sender_chain(db(), kGroup, kMe));
    return chain ? chain->iteration : -1;
  }
  messaging::Result<size_t> distribute(std::stop_token stop = {}) {
    return group_distribute_swarm(db(), relays_, me_.history_key(), kGroup, kMe, stop);
  }
  std::optional<std::string> row_status(std::string_view id) {
    auto row = MUST(messenger_store::chat_message_in(db(), group_chat_id(kGroup), id));
    if (!row) return std::nullopt;
    return row->status;
  }

  messenger_app::testing::ScriptedRelay relay_{503, "{}"};
  messenger_relay_client::RelayClient client_ = client_of(relay_);
  MemberRelays relays_ = MemberRelays::single(client_);
  std::stop_source stop_;
};

TEST_F(GroupSenders, ACopyThatFailedToGoOutIsSentAgainByteForByteWithoutAnotherSessionStep) {
  const auto payload = base::to_bytes(std::string_view("\0TGRPD2\0{}", 10));
  v2::Delivered record;
  ASSERT_EQ(MUST(v2::send_device_controls_recorded(db(), relays_, me_.history_key(), record, "bob",
                                                   kBobMailbox, payload)),
            DeviceDeliveryOutcome::Incomplete);
  const auto first = enqueued();
  ASSERT_EQ(first.size(), 2u) << "one copy per listed device";
  const auto b1 = session_of("bob", kBob1), b2 = session_of("bob", kBob2);
  ASSERT_FALSE(b1.empty());
  EXPECT_EQ(prepared_copies(), 2u);

  relay_.answer(200, std::string(kTaken));
  ASSERT_EQ(MUST(v2::send_device_controls_recorded(db(), relays_, me_.history_key(), record, "bob",
                                                   kBobMailbox, payload)),
            DeviceDeliveryOutcome::Complete);
  const auto all = enqueued();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::vector(all.begin() + 2, all.end()), first) << "the same requests, byte for byte";
  EXPECT_EQ(session_of("bob", kBob1), b1) << "no second step";
  EXPECT_EQ(session_of("bob", kBob2), b2);
  EXPECT_TRUE(record.contains(v2::device_entry(kBobMailbox, kBob1)));

  const int requests = relay_.requests();
  ASSERT_EQ(MUST(v2::send_device_controls_recorded(db(), relays_, me_.history_key(), record, "bob",
                                                   kBobMailbox, payload)),
            DeviceDeliveryOutcome::Complete);
  EXPECT_EQ(relay_.requests(), requests) << "answered from the record";
}

TEST_F(GroupSenders, AStopInMidFanOutSealsNothingTwiceAndLeavesTheMessageRow) {
  relay_.answer(200, std::string(kTaken));
  MUST(v2::ensure_my_send_chain(db(), kGroup, kMe));
  stop_at_enqueue(1);
  auto distributed = distribute(stop_.get_token());
  ASSERT_FALSE(distributed);
  EXPECT_EQ(messaging::debug(distributed.error()), "Relay(RelayUnavailable)");
  const auto stopped = enqueued();
  ASSERT_EQ(stopped.size(), 1u) << "nothing went out after the stop";
  const auto b1 = session_of("bob", kBob1);

  relay_.before_answer({});
  ASSERT_EQ(MUST(distribute()), 2u) << "Bob and the own other device";
  const auto all = enqueued();
  ASSERT_EQ(all.size(), 4u) << "the stopped copy again, then the two others";
  EXPECT_EQ(all[1], stopped[0]) << "the stopped copy is the one sealed before";
  EXPECT_EQ(session_of("bob", kBob1), b1);
  EXPECT_EQ(prepared_copies(), 3u);
  EXPECT_EQ(me_.blob_text(keys::rekey_pending(kGroup)), "0");

  // The message: its row is there before the first copy and stays after a stop.
  const int64_t before = own_iteration();
  stop_ = {};
  stop_at_enqueue(1);
  EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-1", "hi",
                                     stop_.get_token())),
            "Relay(RelayUnavailable)");
  EXPECT_EQ(row_status("m-1"), "Sending");
  EXPECT_EQ(own_iteration(), before + 1);

  relay_.before_answer({});
  EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-2", "hi")),
            "Degraded")
      << "a single relay proves no receipt";
  EXPECT_EQ(row_status("m-2"), "Degraded");
}

// A group of many members: its copies go out side by side, never more than eight at once, each
// once, and the row says what they met.
TEST_F(GroupSenders, CopiesGoOutSideBySideAtMostEightAtOnce) {
  relay_receipts::EnqueueResponseV2 stored;
  stored.envelope_id = "x";
  messenger_app::testing::HeldRelay held(std::chrono::milliseconds(40),
                                         {{"POST", "/v1/mailbox/enqueue_v2", 200,
                                           wire_json::to_json(stored)}});
  const auto client = MUST(messenger_relay_client::RelayClient::with_transport(held.base(), {}));
  const MemberRelays relays = MemberRelays::single(client);
  constexpr int kMembers = 24;
  std::vector<messenger_app::testing::PeerDevice> devices(kMembers);
  for (int m = 0; m < kMembers; ++m) {
    const std::string id = "member-" + std::to_string(m);
    me_.contact(id, "Trusted", identity_json(devices[size_t(m)].identity.public_key()));
    me_.blob(keys::contact_mailbox(id), "mb-" + id);
    MUST(messaging::put_peer_wrap_key(db(), id, devices[size_t(m)].wrap.public_key()));
    MUST(messenger_store::add_group_member(db(), kGroup, id, "mb-" + id, "member"));
  }
  MUST(v2::ensure_my_send_chain(db(), kGroup, kMe));
  me_.blob(keys::rekey_pending(kGroup), "0");

  EXPECT_EQ(outcome(group_send_swarm(db(), relays, me_.history_key(), kGroup, kMe, "m-1", "hi")),
            "Degraded")
      << "a single relay proves no receipt";
  // Bob's two devices, the own other device and every member's one.
  EXPECT_EQ(held.requests(), 2 + 1 + kMembers);
  EXPECT_LE(held.most_held(), 8);
  EXPECT_GT(held.most_held(), 1);
  EXPECT_EQ(row_status("m-1"), "Degraded");
}

TEST_F(GroupSenders, AMessageCopyNoRelayTookGoesAgainAsItIsUntilItsLifetimeIsOver) {
  relay_.answer(200, std::string(kTaken));
  MUST(v2::ensure_my_send_chain(db(), kGroup, kMe));
  ASSERT_EQ(MUST(distribute()), 2u);
  auto bodies_since = [&](size_t from) {
    const auto all = enqueued();
    return std::set<std::string>(all.begin() + std::ptrdiff_t(from), all.end());
  };

  relay_.answer(503, "{}");
  size_t from = enqueued().size();
  EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-1", "hi")),
            "WaitingForNetwork");
  EXPECT_EQ(row_status("m-1"), "WaitingForNetwork") << "its copies go again by themselves";
  const auto first = bodies_since(from);
  ASSERT_EQ(first.size(), 3u) << "Bob's two devices and the own other device";
  auto held = [&] {
    std::multiset<std::pair<std::string, std::string>> copies;
    for (const auto& copy : MUST(held_copies(db(), kGroup)))
      copies.emplace(copy.message_id, copy.mailbox);
    return copies;
  };
  EXPECT_EQ(held(),
            (std::multiset<std::pair<std::string, std::string>>{{"m-1", std::string(kBobMailbox)},
                                                                {"m-1", std::string(kBobMailbox)},
                                                                {"m-1", std::string(kMe)}}));
  EXPECT_EQ(MUST(resend_kept_copies(db(), relays_, kGroup)), 0u) << "the relay still refuses";

  relay_.answer(200, std::string(kTaken));
  const int64_t iteration = own_iteration();
  from = enqueued().size();
  EXPECT_EQ(MUST(resend_kept_copies(db(), relays_, kGroup)), 3u);
  EXPECT_EQ(bodies_since(from), first) << "the same envelopes, byte for byte";
  EXPECT_EQ(own_iteration(), iteration) << "no second step of the chain";
  EXPECT_EQ(row_status("m-1"), "Degraded");
  from = enqueued().size();
  EXPECT_EQ(MUST(resend_kept_copies(db(), relays_, kGroup)), 0u) << "forgotten once they went";
  EXPECT_TRUE(held().empty());
  EXPECT_EQ(enqueued().size(), from);

  // A copy whose envelope would have expired on the relays is dropped instead, and the row
  // that waited for it is "Not sent" for the relays' failure.
  relay_.answer(503, "{}");
  EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-2", "hi")),
            "WaitingForNetwork");
  const uint64_t now = base::unix_seconds();
  EXPECT_EQ(MUST(kept_copies(db(), kGroup, now)).size(), 3u);
  EXPECT_EQ(held().size(), 3u);
  relay_.answer(200, std::string(kTaken));
  from = enqueued().size();
  EXPECT_EQ(MUST(resend_kept_copies(db(), relays_, kGroup, {},
                                    now + messaging::kMaxEnvelopeTtlSecs + 1)),
            0u);
  EXPECT_EQ(enqueued().size(), from);
  EXPECT_EQ(row_status("m-2"), "Failed");
  const std::vector<std::string> ids = {"m-2"};
  EXPECT_EQ(messaging::outgoing_reasons(db(), ids),
            (std::map<std::string, std::string>{{"m-2", "relay-unreachable"}}));
  EXPECT_TRUE(MUST(kept_copies(db(), kGroup, now)).empty()) << "and removed from the store";
}

// Copies are kept while there is room under the cap across all groups; past it a copy is not
// kept, no copy an earlier message waits on is pushed out for it, and a message none of whose
// copies went or stay kept reads "Failed" rather than waiting for nothing.
TEST_F(GroupSenders, PastTheCapOfKeptCopiesNoOlderCopyIsPushedOutAndTheRowTellsWhatIsKept) {
  relay_.answer(200, std::string(kTaken));
  MUST(v2::ensure_my_send_chain(db(), kGroup, kMe));
  ASSERT_EQ(MUST(distribute()), 2u);
  std::vector<KeptCopy> older(size_t(kKeptCopiesAtMost) - 1);
  for (size_t i = 0; i < older.size(); ++i) {
    older[i] = {.message_id = "old", .mailbox = "mb-x", .kept_at = base::unix_seconds()};
    older[i].request.envelope.header.envelope_id = "old-" + std::to_string(i);
    older[i].request.envelope.header.ttl_secs = 3600;
  }
  {
    auto tx = MUST(messenger_store::JoinedTransaction::begin(db()));
    ASSERT_EQ(MUST(keep_copies(db(), "g-other", older)), older.size());
    MUST(tx.commit());
  }
  relay_.answer(503, "{}");
  EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-1", "hi")),
            "WaitingForNetwork")
      << "one of its three copies is kept";
  EXPECT_EQ(MUST(kept_copies(db(), kGroup, base::unix_seconds())).size(), 1u);
  EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-2", "hi")),
            "Failed");
  EXPECT_EQ(row_status("m-2"), "Failed");
  EXPECT_EQ(MUST(kept_copies(db(), "g-other", base::unix_seconds())).size(), older.size());
  EXPECT_EQ(MUST(kept_copies(db(), kGroup, base::unix_seconds())).size(), 1u);
}

// Only a rekey mark of exactly "1" has the chain distributed before a message; the others leave
// the mark as it is.
TEST_F(GroupSenders, OnlyARekeyMarkOfExactlyOneDistributesTheChainBeforeAMessage) {
  relay_.answer(200, std::string(kTaken));
  MUST(v2::ensure_my_send_chain(db(), kGroup, kMe));
  const struct {
    const char* mark;
    size_t copies;  // Bob's two devices and the own other device: a message copy each, and a
                    // distribution copy each when it runs
    const char* after;
  } cases[] = {{"0", 3, "0"}, {"11", 3, "11"}, {"true", 3, "true"}, {"1", 6, "0"}};
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    me_.blob(keys::rekey_pending(kGroup), c.mark);
    const size_t before = enqueued().size();
    EXPECT_EQ(outcome(group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe,
                                       "m-" + std::to_string(sent++), "hi")),
              "Degraded");
    EXPECT_EQ(enqueued().size() - before, c.copies);
    EXPECT_EQ(me_.blob_text(keys::rekey_pending(kGroup)), c.after);
  }
}

// A failing store ends the run: it is never taken for one member's failure.
TEST_F(GroupSenders, AStoreFailureAnywhereEndsTheDistributionTheSendAndTheControl) {
  relay_.answer(200, std::string(kTaken));
  MUST(v2::ensure_my_send_chain(db(), kGroup, kMe));
  EXPECT_EQ(MUST(me_.fail_each_write([&] { return distribute(); }, [](int) {})), 2u);
  EXPECT_EQ(outcome(me_.fail_each_write(
                [&] {
                  return group_send_swarm(db(), relays_, me_.history_key(), kGroup, kMe, "m-1",
                                          "hi");
                },
                [](int) {})),
            "Degraded");
  MUST(removal::prepare_owner_snapshot(db(), kGroup, kMe));
  const uint64_t epoch = MUST(removal::epoch(db(), kGroup));
  EXPECT_EQ(MUST(me_.fail_each_write(
                [&] {
                  return group_send_control_inner(db(), relays_, me_.history_key(), kGroup, kMe,
                                                  epoch);
                },
                [](int) {})),
            2u);
  EXPECT_FALSE(MUST(removal::pending(db(), kGroup)));
}

// What the device path answers, and what it asks of the relay, for the origin's state.
TEST_F(GroupSenders, TheDevicePathAnswersByTheOriginsStateAndAsksNoMoreThanItNeeds) {
  add_carol();
  add_bob("Blocked");
  messenger_relay_client::TransportConfig ghost;
  ghost.onion_only = true;
  const MemberRelays routed = MemberRelays::swarm(ghost);
  const auto payload = base::to_bytes(std::string_view("\0TGRPK2\0{}", 10));
  struct Case {
    const char* name;
    std::string_view origin;
    std::string_view mailbox;
    const MemberRelays& relays;
    DeviceDeliveryOutcome answer;
    size_t copies;  // prepared afterwards
  };
  const Case cases[] = {
      {"a contact without an account key", "carol", kCarolMailbox, relays_,
       DeviceDeliveryOutcome::NoDeviceList, 0},
      {"a blocked contact, device by device", "bob", kBobMailbox, relays_,
       DeviceDeliveryOutcome::Incomplete, 0},
      {"onion mode without a route", v2::kSelfDevices, kMe, routed,
       DeviceDeliveryOutcome::Incomplete, 0},
      {"the own other device, the relay refusing", v2::kSelfDevices, kMe, relays_,
       DeviceDeliveryOutcome::Incomplete, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int requests = relay_.requests();
    v2::Delivered record;
    EXPECT_EQ(MUST(v2::send_device_controls_recorded(db(), c.relays, me_.history_key(), record,
                                                     c.origin, c.mailbox, payload)),
              c.answer);
    EXPECT_EQ(prepared_copies(), c.copies);
    if (c.answer == DeviceDeliveryOutcome::NoDeviceList) {
      EXPECT_EQ(relay_.requests(), requests);
    }
    EXPECT_TRUE(record.entries.empty());
  }
}

TEST_F(GroupSenders, ASnapshotNotesTheBlockedMemberAsOwedAndClearsTheOutboxOnceTheOthersHaveIt) {
  add_carol("Blocked");
  MUST(messenger_store::add_group_member(db(), kGroup, "carol", kCarolMailbox, "member"));
  relay_.answer(200, std::string(kTaken));
  MUST(removal::prepare_owner_snapshot(db(), kGroup, kMe));
  ASSERT_TRUE(MUST(removal::pending(db(), kGroup)));
  const uint64_t epoch = MUST(removal::epoch(db(), kGroup));

  EXPECT_EQ(MUST(group_send_control_inner(db(), relays_, me_.history_key(), kGroup, kMe, epoch)),
            2u)
      << "Bob's devices and the own other device; Carol is never attempted";
  EXPECT_FALSE(MUST(removal::pending(db(), kGroup))) << "every attempted member has it";
  auto owed = read_record<removal::Owed>(base::as_bytes(
      me_.blob_text(removal::keys::snapshot_owed(kGroup)).value_or("")));
  ASSERT_TRUE(owed);
  EXPECT_EQ(owed->mailboxes, std::set<std::string>{std::string(kCarolMailbox)});
  EXPECT_EQ(enqueued().size(), 3u);

  // A proposal goes to the owner rows only, unsigned, and keeps waiting.
  MUST(messenger_store::set_group_member_role(db(), kGroup, "bob", "owner"));
  MUST(messenger_store::set_group_member_role(db(), kGroup, "me", "admin"));
  GroupCtrl proposal{.proposal = true, .group_id = std::string(kGroup), .epoch = epoch};
  MUST(removal::queue(db(), proposal));
  EXPECT_EQ(MUST(group_send_control_inner(db(), relays_, me_.history_key(), kGroup, kMe, epoch)),
            1u);
  EXPECT_EQ(enqueued().size(), 5u) << "Bob's two devices";
  EXPECT_TRUE(MUST(removal::pending(db(), kGroup))) << "a proposal waits for the owner's answer";
}

}  // namespace
}  // namespace messenger_app::groups::testing
