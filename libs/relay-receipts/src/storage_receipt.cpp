/*
 * Lays out, signs and verifies the receipt for a stored envelope, with the signature work left to
 * the shared helpers.
 */
#include "relay_receipts/storage_receipt.h"

#include "base/canonical.h"
#include "signing.h"

namespace relay_receipts {

base::Bytes StorageReceiptV1::canonical_bytes() const {
  base::CanonicalWriter w;
  // The length prefixes keep neighbouring ids apart: "ab", "c" and "a", "bc" give different bytes.
  w.bytes(relay_pubkey)
      .text(envelope_id)
      .text(mailbox_id)
      .bytes(nonce_blake3)
      .u64(uint64_t(stored_at))
      .u64(uint64_t(expires_at));
  return w.take();
}

StorageReceiptV1 StorageReceiptV1::signed_with(
    const core_crypto::signatures::KeyPair& relay) const {
  StorageReceiptV1 out = *this;
  const auto& key = relay.public_key_bytes();
  // Set before canonical_bytes() is called, because the signed bytes include the key.
  out.relay_pubkey.assign(key.begin(), key.end());
  out.sig = detail::sign_canonical(core_crypto::signatures::kStorageReceipt, relay,
                                   out.canonical_bytes());
  return out;
}

bool StorageReceiptV1::verify(const core_crypto::signatures::PublicKey& relay) const {
  return detail::verify_canonical(core_crypto::signatures::kStorageReceipt, relay, relay_pubkey,
                                  sig, canonical_bytes());
}

}  // namespace relay_receipts
