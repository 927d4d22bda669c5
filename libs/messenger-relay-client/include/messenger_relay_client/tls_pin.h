// A relay's TLS key pin (SHA-256 of its SubjectPublicKeyInfo, current and next), the verdict
// that the pin check leaves after each handshake, and the refusal explained from it. Pins and
// refusals are plain values; PinVerdicts is shared by a client and its verifier and guarded by
// its own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.h"

namespace messenger_relay_client {

using Sha256 = std::array<uint8_t, 32>;

struct RelayTlsPin {
  std::optional<Sha256> current;
  std::optional<Sha256> next;

  // `tls_spki` is the DER SubjectPublicKeyInfo a relay declares (empty: no current key);
  // `next` is already a hash.
  static RelayTlsPin from_descriptor_fields(base::ByteView tls_spki, std::optional<Sha256> next);

  bool operator==(const RelayTlsPin&) const = default;
};

// "RelayTlsPin(current=<hex>, next=<hex>)", "-" for an absent key.
std::string display(const RelayTlsPin& pin);

// The leaf key matched neither hash (presented absent: the leaf could not be read).
struct KeyMismatch {
  std::optional<Sha256> presented;
  bool operator==(const KeyMismatch&) const = default;
};
// The leaf key matched, but the handshake signature made with it did not verify.
struct KeyNotProven {
  bool operator==(const KeyNotProven&) const = default;
};
using PinVerdict = std::variant<KeyMismatch, KeyNotProven>;

struct PinRefusedNoPin {
  bool operator==(const PinRefusedNoPin&) const = default;
};
struct PinRefusedNotHttps {
  bool operator==(const PinRefusedNotHttps&) const = default;
};
struct PinRefusedMismatch {
  std::string pinned;  // hex of the current key, empty when the pin had none
  std::optional<std::string> pinned_next;
  std::optional<std::string> presented;
  bool operator==(const PinRefusedMismatch&) const = default;
};
struct PinRefusedUnproven {
  std::string pinned;
  bool operator==(const PinRefusedUnproven&) const = default;
};

// Why a pinned relay was refused: NoPin, NotHttps, Mismatch, Unproven.
using RelayTlsPinRefused =
    std::variant<PinRefusedNoPin, PinRefusedNotHttps, PinRefusedMismatch, PinRefusedUnproven>;

std::string display(const RelayTlsPinRefused& refused);

// The outcome of the latest pin check of one client's handshakes: a match clears it, a
// failure overwrites it.
class PinVerdicts {
 public:
  std::optional<PinVerdict> latest() const;
  void record(std::optional<PinVerdict> verdict);
  // Nothing before any failed check and after a successful one.
  std::optional<RelayTlsPinRefused> refusal(const RelayTlsPin& pin) const;

 private:
  mutable std::mutex mutex_;
  std::optional<PinVerdict> verdict_;  // guarded by mutex_
};

// "PinVerdicts(None)", "PinVerdicts(KeyNotProven)", "PinVerdicts(KeyMismatch(<hex or ->))".
std::string display(const PinVerdicts& verdicts);

}  // namespace messenger_relay_client
