/*
 * Builds the byte string a relay signs for a stored blob, signs it, and judges a receipt against
 * an upload. Signing and verifying both go through canonical_bytes(), so a change to its layout
 * invalidates existing signatures.
 */
#include "relay_receipts/blob_receipt.h"

#include <algorithm>

#include "base/canonical.h"
#include "signing.h"

namespace relay_receipts {

std::string_view display(BlobReceiptRejection rejection) {
  switch (rejection) {
    case BlobReceiptRejection::WrongRelay:
      return "WrongRelay";
    case BlobReceiptRejection::BlobMismatch:
      return "BlobMismatch";
    case BlobReceiptRejection::SizeMismatch:
      return "SizeMismatch";
    case BlobReceiptRejection::BadValidity:
      return "BadValidity";
    case BlobReceiptRejection::BadSignature:
      return "BadSignature";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "BlobReceiptRejection(?)";
}

base::Bytes BlobReceiptV1::canonical_bytes() const {
  base::CanonicalWriter w;
  // Times are signed as their two's complement bits: a stored_at of -1 is written as eight 0xff
  // bytes.
  w.bytes(relay_pubkey)
      .text(blob_id)
      .u64(size_bytes)
      .u64(uint64_t(stored_at))
      .u64(uint64_t(expires_at));
  return w.take();
}

BlobReceiptV1 BlobReceiptV1::signed_with(const core_crypto::signatures::KeyPair& relay) const {
  BlobReceiptV1 out = *this;
  const auto& key = relay.public_key_bytes();
  // The key has to be in place before canonical_bytes() runs below, since the signature covers it.
  out.relay_pubkey.assign(key.begin(), key.end());
  out.sig =
      detail::sign_canonical(core_crypto::signatures::kBlobReceipt, relay, out.canonical_bytes());
  return out;
}

bool BlobReceiptV1::verify(const core_crypto::signatures::PublicKey& relay) const {
  return detail::verify_canonical(core_crypto::signatures::kBlobReceipt, relay, relay_pubkey, sig,
                                  canonical_bytes());
}

base::Result<void, BlobReceiptRejection> BlobReceiptV1::check(
    std::span<const uint8_t, 32> pinned_relay, std::string_view uploaded_blob_id,
    uint64_t uploaded_size) const {
  // The plain comparisons come before the signature work, and their order decides which refusal a
  // receipt with several faults gets.
  if (!std::ranges::equal(relay_pubkey, pinned_relay)) {
    return base::fail(BlobReceiptRejection::WrongRelay);
  }
  if (blob_id != uploaded_blob_id) return base::fail(BlobReceiptRejection::BlobMismatch);
  if (size_bytes != uploaded_size) return base::fail(BlobReceiptRejection::SizeMismatch);
  if (expires_at <= stored_at) return base::fail(BlobReceiptRejection::BadValidity);
  auto key = core_crypto::signatures::PublicKey::from_bytes(pinned_relay);
  if (!key || !verify(*key)) return base::fail(BlobReceiptRejection::BadSignature);
  return base::ok();
}

}  // namespace relay_receipts
