// TLS to a gateway pinned by the SHA-256 of its leaf certificate's SubjectPublicKeyInfo: the pin
// value, the verifier that accepts a server by that digest alone (no authority, host name or
// dates), and the log of refusals that lets the request layer tell a key mismatch from an
// ordinary network failure. A PinRefusals log is shared by one client and its verifier and may
// be written by several handshakes at once; everything else here is an immutable value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/digest.h"
#include "http/client.h"
#include "messenger_relay_client/spki.h"
#include "messenger_relay_client/spki_verifier.h"

namespace messenger_gateway_client::spki_pin {

using Digest = std::array<uint8_t, 32>;

// The certificate walk shared with the relay client: its errors are the DER texts.
using core_crypto::digest::sha256;
using messenger_relay_client::DerError;
using messenger_relay_client::DerSequence;
using messenger_relay_client::display;
using messenger_relay_client::read_tlv;
using messenger_relay_client::spki_sha256_of_certificate;

class SpkiPin {
 public:
  explicit SpkiPin(const Digest& digest) : digest_(digest) {}
  // Exactly 64 hex digits of either case once surrounding white space is removed.
  static std::optional<SpkiPin> from_hex(std::string_view text);

  std::string to_hex() const;  // 64 lower-case hex digits
  const Digest& digest() const { return digest_; }
  bool operator==(const SpkiPin&) const = default;

 private:
  Digest digest_;
};

// "SpkiPin(<64 hex digits>)".
std::string debug(const SpkiPin& pin);

struct NoReadableCertificate {
  bool operator==(const NoReadableCertificate&) const = default;
};
struct KeyNotPinned {
  Digest presented;
  bool operator==(const KeyNotPinned&) const = default;
};
// The certificate matched, but its handshake signature did not verify.
struct KeyUnproven {
  bool operator==(const KeyUnproven&) const = default;
};
using PinRefusal = std::variant<NoReadableCertificate, KeyNotPinned, KeyUnproven>;

// The presented digest in hex, when the refusal carries one.
std::optional<std::string> presented_hex(const PinRefusal& refusal);
// "NoReadableCertificate", "KeyNotPinned(<hex>)", "KeyUnproven".
std::string debug(const PinRefusal& refusal);

// Never cleared: `count` only grows and `last` is only overwritten. A caller learns whether its
// own request was refused by reading `count` before and after it, and only then `last`.
class PinRefusals {
 public:
  // `last` is written under the lock first and `count` raised after it, so a reader that sees
  // a grown count finds that refusal, or a later one, in `last`.
  void record(PinRefusal refusal);
  uint64_t count() const { return count_.load(std::memory_order_acquire); }
  std::optional<PinRefusal> last() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PinRefusal> last_;  // guarded by mutex_
  std::atomic<uint64_t> count_{0};
};

class SpkiPinVerifier final : public messenger_relay_client::LeafPinCheck {
 public:
  SpkiPinVerifier(SpkiPin pin, std::optional<SpkiPin> next, std::shared_ptr<PinRefusals> refusals)
      : pin_(pin), next_(next), refusals_(std::move(refusals)) {}

  // Accepts the current or the announced next key; records every refusal before the handshake
  // fails. Intermediate certificates, the server name, stapled status and the time are ignored.
  bool verify_server_cert(base::ByteView leaf_der) const override;
  // Handshake signatures are verified by OpenSSL's own schemes; a failure lands here.
  void signature_failed() const override;

  const SpkiPin& pin() const { return pin_; }
  const std::optional<SpkiPin>& next() const { return next_; }
  const PinRefusals& refusals() const { return *refusals_; }

 private:
  SpkiPin pin_;
  std::optional<SpkiPin> next_;
  std::shared_ptr<PinRefusals> refusals_;
};

// "SpkiPinVerifier { pin: SpkiPin(..), next: None, provider: \"openssl-default\",
// refusals: PinRefusals { count: 0, last: None } }".
std::string debug(const SpkiPinVerifier& verifier);

// OpenSSL's own cryptography and protocol versions (TLS 1.3 and 1.2), the verifier as the whole
// certificate check, no client certificate. Fails when OpenSSL refuses the versions.
base::Result<http::TlsOptions, std::string> pinned_tls_config(
    const SpkiPin& pin, const std::optional<SpkiPin>& next, std::shared_ptr<PinRefusals> refusals);

}  // namespace messenger_gateway_client::spki_pin
