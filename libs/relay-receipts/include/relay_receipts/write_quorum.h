// The storage receipts collected for one envelope sent to a swarm of relays, and the count that
// decides whether enough relays hold it. A quorum is a plain value owned by the task that sends
// the envelope; it takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "relay_receipts/storage_receipt.h"

namespace relay_receipts {

using RelayKey = std::array<uint8_t, 32>;

enum class ReceiptRejection : uint8_t {
  UnexpectedRelay = 0,  // relay_pubkey is not 32 bytes or not an expected relay
  BindingMismatch = 1,  // another mailbox, envelope or nonce hash than the envelope sent
  BadSignature = 2,     // the relay key is no curve point, or the signature does not verify
  BadValidity = 3,      // expires_at is not after stored_at
  DuplicateRelay = 4,   // this relay's receipt was already accepted
};

// The debugging name ("UnexpectedRelay", ...); refusals have no user-facing text.
std::string_view display(ReceiptRejection rejection);

// What a storage receipt must name: the mailbox, the envelope and the hash of its nonce.
struct EnvelopeBinding {
  EnvelopeBinding(std::string_view mailbox_id, std::string_view envelope_id,
                  base::ByteView envelope_nonce);

  std::string mailbox_id;
  std::string envelope_id;
  std::array<uint8_t, 32> nonce_blake3;
};

class WriteQuorum {
 public:
  static constexpr size_t kRequired = 4;

  // Duplicate expected keys collapse into one.
  WriteQuorum(std::span<const RelayKey> expected, EnvelopeBinding binding);

  // The key of the relay newly accepted, or why the receipt does not count.
  base::Result<RelayKey, ReceiptRejection> record(const StorageReceiptV1& receipt);

  const EnvelopeBinding& binding() const { return binding_; }
  const std::set<RelayKey>& expected() const { return expected_; }
  const std::set<RelayKey>& accepted() const { return accepted_; }
  size_t required() const { return kRequired; }
  bool met() const { return accepted_.size() >= kRequired; }

 private:
  EnvelopeBinding binding_;
  std::set<RelayKey> expected_;
  std::set<RelayKey> accepted_;
};

}  // namespace relay_receipts
