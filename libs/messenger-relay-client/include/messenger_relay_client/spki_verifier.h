// The pin check of a pinned client's TLS connections, installed into OpenSSL in place of
// certificate verification: a server is accepted exactly when its leaf certificate carries a
// pinned key, and a handshake signature that fails after a matching leaf is reported to the
// check. RelaySpkiVerifier is the relay client's check, which leaves every outcome in the
// client's PinVerdicts. Checks are immutable apart from their records and shared by all of a
// client's connections, whose handshakes may run on several threads at once.
#pragma once

#include <memory>
#include <optional>

#include "base/bytes.h"
#include "http/client.h"
#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_client {

class LeafPinCheck {
 public:
  virtual ~LeafPinCheck() = default;
  // Accepts or refuses the server's leaf certificate (its DER as received).
  virtual bool verify_server_cert(base::ByteView leaf_der) const = 0;
  // The accepted leaf's handshake signature (TLS 1.2 or 1.3) did not verify.
  virtual void signature_failed() const = 0;
};

// Makes the context check peers with `check` alone, for TLS 1.2 and 1.3; false when OpenSSL
// refuses the settings. The check must outlive the context.
bool install_pin_check(SSL_CTX* ctx, const LeafPinCheck& check);

// TLS options whose context hook installs `check`: no roots and no host-name check. Nothing
// when OpenSSL refuses the protocol versions.
std::optional<http::TlsOptions> pin_check_tls_options(std::shared_ptr<const LeafPinCheck> check);

class RelaySpkiVerifier final : public LeafPinCheck {
 public:
  RelaySpkiVerifier(RelayTlsPin pin, std::shared_ptr<PinVerdicts> verdicts)
      : pin_(pin), verdicts_(std::move(verdicts)) {}

  // Accepts a leaf whose key hash is the pin's current or next key and clears the record;
  // otherwise records KeyMismatch (without a hash when the leaf is unreadable). Nothing else of
  // the certificate is checked: no chain, name, validity or key usage.
  bool verify_server_cert(base::ByteView leaf_der) const override;
  // Records KeyNotProven: the matched key's handshake signature did not verify.
  void signature_failed() const override;

 private:
  RelayTlsPin pin_;
  std::shared_ptr<PinVerdicts> verdicts_;
};

// TLS options of a pinned client: no roots and no host-name check, the verifier as the only
// certificate check. Nothing when OpenSSL refuses the protocol versions.
std::optional<http::TlsOptions> pinned_tls_config(const RelayTlsPin& pin,
                                                  std::shared_ptr<PinVerdicts> verdicts);

}  // namespace messenger_relay_client
