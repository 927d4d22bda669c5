// The storage receipt of an envelope that the durable enqueue admitted, before the relay signs
// it with its identity key. Pure function; any thread.
#pragma once

#include "messenger_relay_store/admission.h"
#include "relay_receipts/storage_receipt.h"

namespace messenger_relay_store {

// The envelope's id and mailbox, BLAKE3 of its nonce, and the stored row's received_at and
// expires_at, so that the receipt promises no longer a life than the row has. `relay_pubkey`
// and `sig` are left empty for StorageReceiptV1::signed_with.
relay_receipts::StorageReceiptV1 storage_receipt_of(const Envelope& envelope,
                                                    const AdmitOutcome& outcome);

}  // namespace messenger_relay_store
