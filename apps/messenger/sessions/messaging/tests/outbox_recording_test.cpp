// The outbox journal record of swarm writes on a real profile: opaque ids and the content id
// frozen from b3sum --keyed and b3sum, relay receipts in ascending key order, the final state
// by the reached status, and a repeated send that adds nothing; a delivery receipt recorded for
// the letter of its message id only.
#include "messenger_app/messaging/outbox_recording.h"

#include <gtest/gtest.h>

#include <fstream>

#include "blake3/blake3.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_outbox/outbox.h"

namespace {

using namespace messenger_app::messaging;
using core_crypto::testing::filled_key;
using core_protocol::types::DeliveryState;
using messenger_app::testing::byte_range;
using messenger_app::testing::put;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;

constexpr std::string_view kMessageId = "00112233445566778899aabbccddeeff";
// b3sum --keyed under the blinding key of the seed 00 … 1f (open compartment).
constexpr std::string_view kConversation =
    "ec89152a74ef54d254f7a11041f20ad3cdc650045b7c3c13960ea94ce63de5c8";
// b3sum of "tavrin-outbox-cid-v1", 00, the conversation id, 00, 00, 0 as 8 bytes, 16 zero
// bytes, the message id behind its length as 8 bytes.
constexpr std::string_view kCid =
    "7446a518c9a98ec9a57bfcf7166063a15eb7cde1376be3b8a74c35a47faa3c3a";
// b3sum --keyed of the Ed25519 keys (Python's cryptography) of the relays whose seeds are
// filled with 5, 2, 1, 4 and 3: their keys in ascending order.
const std::vector<std::string> kRelayIdsAscending = {
    "61296e288477dd1a22b45d4194bb5f38e1d6cabb577c5cd5631cd58e7bb50eff",
    "7eb4b8ce358726b47144209d5223e6a601ec4c8199703dca112dd00220f4affa",
    "05795da4399019f85a93ce94bb797ab2d1628122fbab908e81519736865c17a9",
    "559bfc42944ffeed6f753be6e1d038a3acb125244eb0bdd18edd2e58ed0e3921",
    "b54b2229b3e8ce4ae9f617046d3556ef0c4ed14aa954b89baf14dfd400d9091e",
};

const base::Bytes kNonce(24, 0x4e);

// A quorum over relays 1 to 5 that accepted the receipts of `counted`, in that order.
relay_receipts::WriteQuorum quorum_of(std::initializer_list<uint8_t> counted) {
  std::vector<relay_receipts::RelayKey> expected;
  for (uint8_t n = 1; n <= 5; ++n) expected.push_back(filled_key(n).public_key_bytes());
  relay_receipts::WriteQuorum quorum(expected, {"mb-peer", std::string(kMessageId), kNonce});
  auto hash = blake3::hash(kNonce);
  for (uint8_t n : counted) {
    relay_receipts::StorageReceiptV1 receipt{
        {}, std::string(kMessageId), "mb-peer", {hash.begin(), hash.end()}, 100, 200, {}};
    EXPECT_TRUE(quorum.record(receipt.signed_with(filled_key(n))));
  }
  return quorum;
}

class OutboxRecording : public ::testing::Test {
 protected:
  OutboxRecording() { put(db, "identity_seed", byte_range(32)); }

  size_t journal_lines() {
    std::ifstream in(dir.path() / messenger_outbox::kJournalName);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  std::optional<messenger_outbox::Entry> entry() {
    return MUST(messenger_outbox::Outbox::open(dir.path(), kOutboxReceiptQuorum)).get(kCid);
  }

  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
};

TEST_F(OutboxRecording, FinalStateFollowsTheReachedStatus) {
  struct Case {
    std::string_view name;
    std::initializer_list<uint8_t> counted;
    ChatStatus reached;
    DeliveryState state;
    std::vector<std::string> relays;
    size_t lines;  // enqueue, two moves, one per receipt, the final moves
  };
  // Both ways of recording write the same journal.
  using Record = void (*)(messenger_store::EncryptedDb&, std::string_view, std::string_view,
                          const relay_receipts::WriteQuorum&, ChatStatus);
  const std::pair<std::string_view, Record> records[] = {
      {"in the call", record_send_in_outbox},
      {"alongside",
       [](messenger_store::EncryptedDb& db, std::string_view chat_id, std::string_view message_id,
          const relay_receipts::WriteQuorum& quorum, ChatStatus reached) {
         OutboxRecordAlongside(db, chat_id, message_id, quorum, reached).wait();
       }},
  };
  const auto& r = kRelayIdsAscending;
  const Case cases[] = {
      {"failed, no receipt", {}, ChatStatus::Failed, DeliveryState::Failed, {}, 4},
      {"quorum of five",
       {3, 1, 4, 5, 2},
       ChatStatus::AcceptedByRelay,
       DeliveryState::Quorum,
       r,
       10},
      {"quorum of four",
       {1, 2, 3, 4},
       ChatStatus::AcceptedByRelay,
       DeliveryState::Quorum,
       {r[1], r[2], r[3], r[4]},
       9},
      {"degraded with two",
       {4, 2},
       ChatStatus::Degraded,
       DeliveryState::AcceptedByRelay,
       {r[1], r[3]},
       6},
      {"degraded without receipts",
       {},
       ChatStatus::Degraded,
       DeliveryState::AcceptedByRelay,
       {},
       4},
      {"reported accepted with three",
       {1, 2, 3},
       ChatStatus::AcceptedByRelay,
       DeliveryState::AcceptedByRelay,
       {r[1], r[2], r[4]},
       7},
  };
  for (const auto& [how, record] : records) {
    for (const Case& c : cases) {
      std::filesystem::remove(dir.path() / messenger_outbox::kJournalName);
      record(db, "chat-alice", kMessageId, quorum_of(c.counted), c.reached);
      auto recorded = entry();
      ASSERT_TRUE(recorded) << c.name << ", " << how;
      EXPECT_EQ(recorded->conversation_id, kConversation);
      EXPECT_EQ(recorded->state, c.state) << c.name << ", " << how;
      EXPECT_EQ(recorded->relays, c.relays) << c.name << ", " << how;
      EXPECT_EQ(journal_lines(), c.lines) << c.name << ", " << how;

      record(db, "chat-alice", kMessageId, quorum_of({1, 2, 3, 4, 5}),
             ChatStatus::AcceptedByRelay);
      EXPECT_EQ(journal_lines(), c.lines) << c.name << ", " << how << ": a repeated send";
      EXPECT_EQ(entry()->state, c.state) << c.name << ", " << how;
    }
  }
}

TEST_F(OutboxRecording, ChatIdsThatDifferInCaseAreOtherConversations) {
  record_send_in_outbox(db, "Chat-alice", kMessageId, quorum_of({}), ChatStatus::Failed);
  EXPECT_FALSE(entry());
  std::ifstream in(dir.path() / messenger_outbox::kJournalName);
  std::string first;
  std::getline(in, first);
  // b3sum --keyed of "Chat-alice" under the same blinding key.
  EXPECT_NE(first.find("6e215b21d38f83199b41fb4444dc78dc776796cc7ad7a4ef0a182673c69cef20"),
            std::string::npos)
      << first;
  EXPECT_EQ(journal_lines(), 4u);
}

TEST_F(OutboxRecording, AReceiptIsRecordedForTheLetterOfItsMessageOnly) {
  record_send_in_outbox(db, "chat-bob", "m-other", quorum_of({}), ChatStatus::Degraded);
  record_send_in_outbox(db, "chat-alice", kMessageId, quorum_of({1, 2, 3, 4}),
                        ChatStatus::AcceptedByRelay);
  const size_t lines = journal_lines();

  // An id that no pending letter carries, and one that differs only in case, change nothing.
  record_recipient_ack_in_outbox(db, "m-unknown");
  record_recipient_ack_in_outbox(db, "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(journal_lines(), lines);

  record_recipient_ack_in_outbox(db, kMessageId);
  EXPECT_EQ(journal_lines(), lines + 1);
  std::ifstream in(dir.path() / messenger_outbox::kJournalName);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  EXPECT_NE(last.find("RecipientAck"), std::string::npos) << last;
  EXPECT_NE(last.find(kCid), std::string::npos) << last;
  auto acked = entry();
  ASSERT_TRUE(acked);
  EXPECT_TRUE(acked->recipient_acked);
  EXPECT_EQ(acked->state, DeliveryState::Delivered);
}

TEST_F(OutboxRecording, AReceiptBeforeAnySendWritesNoJournal) {
  record_recipient_ack_in_outbox(db, kMessageId);
  EXPECT_EQ(journal_lines(), 0u);
}

}  // namespace
