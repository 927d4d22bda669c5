/*
 * Counts the distinct expected relays that have proved they hold an envelope. record() passes a
 * receipt through key, binding, validity and signature tests, and only then adds its relay to the
 * accepted set that met() measures. Decoded relay keys are shared by all quorums in the process
 * through a locked map.
 */
#include "relay_receipts/write_quorum.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "blake3/blake3.h"

namespace relay_receipts {

namespace {

using core_crypto::signatures::PublicKey;

// The curve point of a relay key. Decoding one takes big-number arithmetic, and the same few
// relays sign every write, so the keys that decode are kept for the process (a bounded map,
// dropped whole when full; one mutex, held only for the lookup and the insertion).
std::optional<PublicKey> relay_public_key(const RelayKey& key) {
  constexpr size_t kKeptKeys = 4096;
  static std::mutex mutex;
  static std::map<RelayKey, PublicKey> decoded;
  {
    std::lock_guard lock(mutex);
    // The key is copied into the result while the lock is still held, so a later clear() cannot
    // affect it.
    if (auto found = decoded.find(key); found != decoded.end()) return found->second;
  }
  // Decoding runs outside the lock. Two threads may decode the same key at once; the second
  // emplace then leaves the first entry in place.
  auto public_key = PublicKey::from_bytes(key);
  if (!public_key) return std::nullopt;
  std::lock_guard lock(mutex);
  if (decoded.size() >= kKeptKeys) decoded.clear();
  decoded.emplace(key, *public_key);
  return *public_key;
}

}  // namespace

std::string_view display(ReceiptRejection rejection) {
  switch (rejection) {
    case ReceiptRejection::UnexpectedRelay:
      return "UnexpectedRelay";
    case ReceiptRejection::BindingMismatch:
      return "BindingMismatch";
    case ReceiptRejection::BadSignature:
      return "BadSignature";
    case ReceiptRejection::BadValidity:
      return "BadValidity";
    case ReceiptRejection::DuplicateRelay:
      return "DuplicateRelay";
  }
  return "ReceiptRejection(?)";
}

EnvelopeBinding::EnvelopeBinding(std::string_view mailbox_id, std::string_view envelope_id,
                                 base::ByteView envelope_nonce)
    : mailbox_id(mailbox_id),
      envelope_id(envelope_id),
      nonce_blake3(blake3::hash(envelope_nonce)) {}

// Only expected keys are ever accepted, so fewer than four distinct ones can never meet the
// quorum.
WriteQuorum::WriteQuorum(std::span<const RelayKey> expected, EnvelopeBinding binding)
    : binding_(std::move(binding)), expected_(expected.begin(), expected.end()) {}

base::Result<RelayKey, ReceiptRejection> WriteQuorum::record(const StorageReceiptV1& receipt) {
  RelayKey key{};
  // Guards the copy below, which would overrun the 32-byte array with a longer key.
  if (receipt.relay_pubkey.size() != key.size()) {
    return base::fail(ReceiptRejection::UnexpectedRelay);
  }
  std::copy(receipt.relay_pubkey.begin(), receipt.relay_pubkey.end(), key.begin());
  if (!expected_.contains(key)) return base::fail(ReceiptRejection::UnexpectedRelay);
  if (receipt.mailbox_id != binding_.mailbox_id || receipt.envelope_id != binding_.envelope_id ||
      !std::ranges::equal(receipt.nonce_blake3, binding_.nonce_blake3)) {
    return base::fail(ReceiptRejection::BindingMismatch);
  }
  if (receipt.expires_at <= receipt.stored_at) return base::fail(ReceiptRejection::BadValidity);
  auto public_key = relay_public_key(key);
  if (!public_key || !receipt.verify(*public_key)) {
    return base::fail(ReceiptRejection::BadSignature);
  }
  // Inserting last means a refused receipt does not use up its relay's place, and a repeat with a
  // bad signature is reported as BadSignature, not DuplicateRelay.
  if (!accepted_.insert(key).second) return base::fail(ReceiptRejection::DuplicateRelay);
  return key;
}

}  // namespace relay_receipts
