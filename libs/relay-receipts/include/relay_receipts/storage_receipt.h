// A relay's signed proof that it stores one envelope for one mailbox until a given time, and
// the enqueue answer that carries it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"

namespace relay_receipts {

struct StorageReceiptV1 {
  static constexpr std::string_view kJsonName = "StorageReceiptV1";
  base::Bytes relay_pubkey;  // the relay's Ed25519 identity key, 32 bytes when valid
  std::string envelope_id;
  std::string mailbox_id;
  base::Bytes nonce_blake3;  // BLAKE3 of the envelope's nonce bytes
  int64_t stored_at = 0;     // Unix seconds
  int64_t expires_at = 0;    // Unix seconds
  base::Bytes sig;           // 64 bytes over canonical_bytes()

  // Every field but `sig`: byte strings and texts behind BE32 lengths, times as BE64.
  base::Bytes canonical_bytes() const;

  // This receipt with `relay_pubkey` set to the relay's key and `sig` to its signature.
  StorageReceiptV1 signed_with(const core_crypto::signatures::KeyPair& relay) const;

  // True only when `relay_pubkey` is exactly `relay`, `sig` is 64 bytes and it verifies.
  bool verify(const core_crypto::signatures::PublicKey& relay) const;

  template <class V>
  void fields(V& v) {
    v("relay_pubkey", relay_pubkey);
    v("envelope_id", envelope_id);
    v("mailbox_id", mailbox_id);
    v("nonce_blake3", nonce_blake3);
    v("stored_at", stored_at);
    v("expires_at", expires_at);
    v("sig", sig);
  }
  bool operator==(const StorageReceiptV1&) const = default;
};

// The relay's answer to a version-2 enqueue.
struct EnqueueResponseV2 {
  static constexpr std::string_view kJsonName = "EnqueueResponseV2";
  std::string envelope_id;
  messenger_relay_protocol::EnvelopeStatus status =
      messenger_relay_protocol::EnvelopeStatus::AcceptedByRelay;
  StorageReceiptV1 receipt;

  template <class V>
  void fields(V& v) {
    v("envelope_id", envelope_id);
    v("status", status);
    v("receipt", receipt);
  }
  bool operator==(const EnqueueResponseV2&) const = default;
};

}  // namespace relay_receipts
