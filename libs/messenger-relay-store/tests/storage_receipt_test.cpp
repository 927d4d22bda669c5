/*
 * Checks that the receipt built from an envelope and its admission outcome carries the times held
 * in the database row, and that a relay key can sign it into the sender's write quorum. The same
 * envelope then goes through the gate again, so the second half depends on the row the first call
 * left.
 */
#include "messenger_relay_store/storage_receipt.h"

#include <gtest/gtest.h>

#include "mail_test_util.h"
#include "core_crypto/testing/fixed_keys.h"
#include "relay_receipts/write_quorum.h"

namespace {

using namespace mail_test;
using messenger_relay_store::AdmitOutcome;
using messenger_relay_store::storage_receipt_of;

TEST(RelayStorageReceipt, NamesTheStoredRowAndCountsTowardsTheSendersQuorum) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  auto envelope = make_envelope("a", "mb", 100, 1, 30);
  auto first =
      MUST(store.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt, {}, 125));
  auto receipt = storage_receipt_of(envelope, first.outcome);
  EXPECT_EQ(receipt.stored_at, f.scalar("SELECT received_at FROM envelopes;"));
  EXPECT_EQ(receipt.expires_at, f.scalar("SELECT expires_at FROM envelopes;"));
  // Admitted at 125, the row's arrival is cut down to the minute, 120, while its end, 125 + 60 =
  // 185, goes up to the next one, 240.
  EXPECT_EQ(receipt.stored_at, 120);
  EXPECT_EQ(receipt.expires_at, 240);  // the row's minute of life from 125, not the header's 30 s
  EXPECT_TRUE(receipt.relay_pubkey.empty());
  EXPECT_TRUE(receipt.sig.empty());

  auto relay = core_crypto::testing::filled_key(3);
  std::vector<relay_receipts::RelayKey> expected{relay.public_key_bytes()};
  // The quorum is bound to the envelope's own mailbox, id and nonce, and expects only the key that
  // signs below.
  relay_receipts::WriteQuorum quorum(
      expected, relay_receipts::EnvelopeBinding("mb", "a", envelope.header.nonce));
  EXPECT_TRUE(quorum.record(receipt.signed_with(relay)).has_value());

  // A retry is receipted with the first admission's times.
  auto again =
      MUST(store.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt, {}, 170));
  ASSERT_EQ(again.outcome.kind, AdmitOutcome::Kind::AlreadyStored);
  EXPECT_EQ(storage_receipt_of(envelope, again.outcome), receipt);
}

}  // namespace
