// A relay's signed proof that it stores one blob of a given size until a given time, and its
// check against the upload and the relay's pinned key. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"

namespace relay_receipts {

enum class BlobReceiptRejection : uint8_t {
  WrongRelay = 0,    // relay_pubkey is not 32 bytes or not the pinned key
  BlobMismatch = 1,  // another blob id than the one uploaded
  SizeMismatch = 2,  // another size than the one uploaded
  BadValidity = 3,   // expires_at is not after stored_at
  BadSignature = 4,  // the pinned key is no curve point, or the signature does not verify
};

// The debugging name ("WrongRelay", ...); refusals have no user-facing text.
std::string_view display(BlobReceiptRejection rejection);

struct BlobReceiptV1 {
  static constexpr std::string_view kJsonName = "BlobReceiptV1";
  base::Bytes relay_pubkey;  // 32 bytes when valid
  std::string blob_id;
  uint64_t size_bytes = 0;
  int64_t stored_at = 0;   // Unix seconds
  int64_t expires_at = 0;  // Unix seconds
  base::Bytes sig;         // 64 bytes over canonical_bytes()

  base::Bytes canonical_bytes() const;
  BlobReceiptV1 signed_with(const core_crypto::signatures::KeyPair& relay) const;
  bool verify(const core_crypto::signatures::PublicKey& relay) const;

  // Accepts the receipt for the upload of `blob_id` with `size_bytes` to the relay pinned as
  // `pinned_relay`; the first failed test names the refusal.
  base::Result<void, BlobReceiptRejection> check(std::span<const uint8_t, 32> pinned_relay,
                                                 std::string_view uploaded_blob_id,
                                                 uint64_t uploaded_size) const;

  template <class V>
  void fields(V& v) {
    v("relay_pubkey", relay_pubkey);
    v("blob_id", blob_id);
    v("size_bytes", size_bytes);
    v("stored_at", stored_at);
    v("expires_at", expires_at);
    v("sig", sig);
  }
  bool operator==(const BlobReceiptV1&) const = default;
};

}  // namespace relay_receipts
