// The pin check of a pinned relay client's TLS connections, installed into OpenSSL: a server is
// accepted exactly when its leaf certificate carries a pinned key, and every outcome is left in
// the client's PinVerdicts. Immutable apart from that record; shared by all of the client's
// connections, whose handshakes may run on several threads at once.
#pragma once

#include <memory>
#include <optional>

#include "base/bytes.h"
#include "http/client.h"
#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_client {

class RelaySpkiVerifier {
 public:
  RelaySpkiVerifier(RelayTlsPin pin, std::shared_ptr<PinVerdicts> verdicts)
      : pin_(pin), verdicts_(std::move(verdicts)) {}

  // Accepts a leaf whose key hash is the pin's current or next key and clears the record;
  // otherwise records KeyMismatch (without a hash when the leaf is unreadable). Nothing else of
  // the certificate is checked: no chain, name, validity or key usage.
  bool verify_server_cert(base::ByteView leaf_der) const;
  // Records KeyNotProven: the matched key's handshake signature did not verify.
  void signature_failed() const;

  // Makes the context check peers with this verifier alone, for TLS 1.2 and 1.3; false when
  // OpenSSL refuses the settings.
  bool install(SSL_CTX* ctx) const;

 private:
  RelayTlsPin pin_;
  std::shared_ptr<PinVerdicts> verdicts_;
};

// TLS options of a pinned client: no roots and no host-name check, the verifier as the only
// certificate check. Nothing when OpenSSL refuses the protocol versions.
std::optional<http::TlsOptions> pinned_tls_config(const RelayTlsPin& pin,
                                                  std::shared_ptr<PinVerdicts> verdicts);

}  // namespace messenger_relay_client
