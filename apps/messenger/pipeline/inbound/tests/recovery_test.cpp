// Recovery of staged envelopes after a stop, on real profile databases with envelopes sent and
// decrypted as a peer and the decryption batch do it.
#include <gtest/gtest.h>

#include "intake.h"
#include "json/codec.h"
#include "messenger_app/inbound/recovery.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/testing/backup_fixture.h"
#include "messenger_crypto/encrypted_envelope.h"

namespace messenger_app::messaging::inbound {
namespace {

using testing::kAlice;
using testing::kAliceChat;
using testing::text_bytes;
namespace store = messenger_store;

class Recovery : public ::testing::Test, public testing::Intake {
 protected:
  // What the decryption batch commits for a later envelope of alice: the advanced session, the
  // bound record and the staged row in one transaction. Nothing is dispatched.
  void receive_and_stop(std::string_view id, std::string_view text) {
    const auto envelope = alice.send(id, base::as_bytes(text));
    auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
        *unwrap_own(me.db(), envelope.payload.sealed_blob)));
    auto frame = MUST(session->decrypt(record.sealed));
    const auto plain = bound_plain(frame.view(), base::as_bytes(id));
    ASSERT_TRUE(plain);
    store::TxScope tx = MUST(me.db().immediate_tx());
    save_session(kAlice);
    MUST(record_bound_blob(me.db(), envelope));
    MUST(inbound::stage(me.db(), me.history_key(), envelope, kAlice, kAliceChat, kPrimarySlot,
                        kPrimarySlot, *session, *plain, false));
    MUST(tx.commit());
  }
  std::vector<std::string> texts(const std::vector<base::Bytes>& delivered) {
    std::vector<std::string> out;
    for (const auto& plain : delivered) out.emplace_back(base::as_text(plain));
    return out;
  }
};

TEST_F(Recovery, AnEnvelopeCommittedButNotDispatchedIsDispatchedOnce) {
  receive_and_stop("env-1", "are you there?");
  EXPECT_EQ(rows(kAliceChat), "env-1 in Fetched\n");
  EXPECT_FALSE(marked("env-1"));

  EXPECT_EQ(texts(MUST(recover())), std::vector<std::string>{"are you there?"});
  EXPECT_EQ(me.chat_rows(kAliceChat), "env-1 in env-1 Fetched are you there?\n");
  EXPECT_EQ(scripted.calls, "attachments:chat-alice receipt:alice/env-1 ");
  EXPECT_EQ(ack_wait_list(me.db(), kAlice), std::vector<std::string>{"env-1"});
  EXPECT_TRUE(marked("env-1"));
  EXPECT_TRUE(staged().empty());

  // Later batches find nothing to replay, and the envelope, fetched again, is handled.
  EXPECT_TRUE(MUST(recover()).empty());
  EXPECT_EQ(scripted.calls, "attachments:chat-alice receipt:alice/env-1 ");
  EXPECT_TRUE(MUST(already_handled(me.db(), "env-1")));
}

TEST_F(Recovery, AnUnreadableRowStaysAndTheOthersAreDelivered) {
  receive_and_stop("env-1", "first");
  // Sealed under another profile's history key, as a restore gone wrong could leave it.
  MUST(store::put_inbound_pending(
      me.db(), "env-x", kAlice,
      encrypt_history(testing::test_key(9),
                      testing::staged_record("env-x", "alice", "env-x", "x"))));
  MUST(store::put_inbound_pending(me.db(), "env-junk", kAlice,
                                  encrypt_history(me.history_key(), base::as_bytes("{"))));
  stage("env-dist", testing::distribution(testing::kUnverifiedGroup));
  receive_and_stop("env-2", "second");

  EXPECT_EQ(texts(MUST(recover())), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(staged(), (std::vector<std::string>{"env-x", "env-junk", "env-dist"}));

  // A later batch still delivers.
  receive_and_stop("env-3", "third");
  EXPECT_EQ(texts(MUST(recover())), std::vector<std::string>{"third"});
  EXPECT_EQ(staged(), (std::vector<std::string>{"env-x", "env-junk", "env-dist"}));
  EXPECT_EQ(rows(kAliceChat), "env-1 in Fetched\nenv-2 in Fetched\nenv-3 in Fetched\n");
}

TEST_F(Recovery, AFailingStoreEndsTheBatchAndKeepsTheRow) {
  receive_and_stop("env-1", "first");
  MUST(me.db().cancel_operations_when([] { return true; }));
  auto failed = recover();
  MUST(me.db().cancel_operations_when([] { return false; }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, MessagingError::Kind::Store);
  EXPECT_EQ(staged(), std::vector<std::string>{"env-1"});
  EXPECT_EQ(texts(MUST(recover())), std::vector<std::string>{"first"});
}

TEST_F(Recovery, AStoppedWorkerLeavesTheRowsToTheNextBatch) {
  receive_and_stop("env-1", "first");
  stop.request_stop();
  EXPECT_TRUE(MUST(recover()).empty());
  EXPECT_EQ(staged(), std::vector<std::string>{"env-1"});
  EXPECT_EQ(scripted.calls, "");
}

TEST_F(Recovery, OnlyRowsOfTheSlotContactAndIdAreReplayed) {
  stage("req-1", text_bytes("via the request mailbox"), kAlice, kAliceChat, kRequestSlot);
  stage("bob-1", text_bytes("from bob"), "bob", "chat-bob");
  MUST(store::put_inbound_pending(
      me.db(), "unbound", kAlice,
      encrypt_history(me.history_key(),
                      testing::staged_record("unbound", "alice", std::nullopt, "x"))));
  MUST(store::put_inbound_pending(
      me.db(), "renamed", kAlice,
      encrypt_history(me.history_key(), testing::staged_record("other", "alice", "other", "x"))));

  // A contact's sync replays that contact's "primary" rows only.
  EXPECT_TRUE(MUST(recover(kAlice)).empty());
  EXPECT_EQ(texts(MUST(recover("bob"))), std::vector<std::string>{"from bob"});
  // bob has no stored session: dispatched without one, so no receipt.
  EXPECT_EQ(scripted.calls, "attachments:chat-bob ");
  EXPECT_EQ(texts(MUST(recover(std::nullopt, kRequestSlot))),
            std::vector<std::string>{"via the request mailbox"});
  EXPECT_EQ(staged(), (std::vector<std::string>{"unbound", "renamed"}));
}

}  // namespace
}  // namespace messenger_app::messaging::inbound
