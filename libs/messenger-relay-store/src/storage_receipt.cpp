#include "messenger_relay_store/storage_receipt.h"

#include "blake3/blake3.h"

namespace messenger_relay_store {

relay_receipts::StorageReceiptV1 storage_receipt_of(const Envelope& envelope,
                                                    const AdmitOutcome& outcome) {
  relay_receipts::StorageReceiptV1 receipt;
  receipt.envelope_id = envelope.header.envelope_id;
  receipt.mailbox_id = envelope.header.recipient_mailbox;
  auto digest = blake3::hash(envelope.header.nonce);
  receipt.nonce_blake3.assign(digest.begin(), digest.end());
  receipt.stored_at = outcome.received_at;
  receipt.expires_at = outcome.expires_at;
  return receipt;
}

}  // namespace messenger_relay_store
