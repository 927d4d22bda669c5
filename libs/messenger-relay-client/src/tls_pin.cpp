/*
 * Builds a relay's key pin, keeps the latest handshake verdict and words the refusals. A TLS check
 * records into PinVerdicts while callers read from it, so a mutex guards the verdict. After a
 * failed connection, refusal() combines that verdict with the pin to explain what went wrong.
 */
#include "messenger_relay_client/tls_pin.h"

#include <openssl/sha.h>

#include "base/encoding.h"

namespace messenger_relay_client {
namespace {

std::string hex_or_dash(const std::optional<Sha256>& hash) {
  return hash ? base::to_hex(*hash) : "-";
}

}  // namespace

RelayTlsPin RelayTlsPin::from_descriptor_fields(base::ByteView tls_spki,
                                                std::optional<Sha256> next) {
  RelayTlsPin pin;
  // Empty input leaves `current` unset. Hashing it would yield a valid-looking digest of nothing
  // and hide that no key was declared.
  if (!tls_spki.empty()) {
    Sha256 hash;
    SHA256(tls_spki.data(), tls_spki.size(), hash.data());
    pin.current = hash;
  }
  // Stored even when `current` is unset, and already a hash, unlike tls_spki, which is hashed
  // here.
  pin.next = next;
  return pin;
}

std::string display(const RelayTlsPin& pin) {
  return "RelayTlsPin(current=" + hex_or_dash(pin.current) + ", next=" + hex_or_dash(pin.next) +
         ")";
}

std::string display(const RelayTlsPinRefused& refused) {
  struct Text {
    std::string operator()(const PinRefusedNoPin&) const {
      return "relay declared no TLS SPKI (empty tls_spki): refused, never connected unpinned";
    }
    std::string operator()(const PinRefusedNotHttps&) const {
      return "a TLS SPKI pin needs an https:// relay base";
    }
    std::string operator()(const PinRefusedMismatch& m) const {
      return "relay TLS key is not pinned: pinned " + m.pinned + " (next " +
             m.pinned_next.value_or("-") + "), presented " +
             m.presented.value_or("no readable certificate");
    }
    std::string operator()(const PinRefusedUnproven&) const {
      return "relay showed a pinned TLS certificate but did not prove it holds the key";
    }
  };
  // Each alternative needs its own overload in Text, or the visit does not compile.
  return std::visit(Text{}, refused);
}

std::optional<PinVerdict> PinVerdicts::latest() const {
  std::lock_guard lock(mutex_);
  return verdict_;
}

void PinVerdicts::record(std::optional<PinVerdict> verdict) {
  std::lock_guard lock(mutex_);
  // Recording nullopt clears an earlier refusal, so an empty verdict means either no handshake yet
  // or a match in the latest one.
  verdict_ = verdict;
}

std::optional<RelayTlsPinRefused> PinVerdicts::refusal(const RelayTlsPin& pin) const {
  // latest() takes the lock and returns a copy. Holding mutex_ around this call would deadlock,
  // since the mutex is not recursive.
  auto verdict = latest();
  if (!verdict) return std::nullopt;
  std::string pinned = pin.current ? base::to_hex(*pin.current) : "";
  if (std::holds_alternative<KeyNotProven>(*verdict)) return PinRefusedUnproven{pinned};
  // Safe to reach for only after KeyNotProven is ruled out, as std::get throws on the wrong
  // alternative.
  const auto& mismatch = std::get<KeyMismatch>(*verdict);
  PinRefusedMismatch out{.pinned = pinned};
  if (pin.next) out.pinned_next = base::to_hex(*pin.next);
  // Stays unset when the certificate could not be parsed, which display words as "no readable
  // certificate".
  if (mismatch.presented) out.presented = base::to_hex(*mismatch.presented);
  return out;
}

std::string display(const PinVerdicts& verdicts) {
  auto verdict = verdicts.latest();
  if (!verdict) return "PinVerdicts(None)";
  if (std::holds_alternative<KeyNotProven>(*verdict)) return "PinVerdicts(KeyNotProven)";
  return "PinVerdicts(KeyMismatch(" + hex_or_dash(std::get<KeyMismatch>(*verdict).presented) + "))";
}

}  // namespace messenger_relay_client
