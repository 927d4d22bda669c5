/*
 * Makes OpenSSL accept a relay by its public key hash in place of a certificate chain.
 * install_pin_check puts the callbacks on a context; during a handshake check_leaf asks the
 * LeafPinCheck about the leaf and marks the connection if it matched. watch_alerts uses that mark
 * to report a peer that showed a pinned certificate but failed to prove it holds the key.
 * RelaySpkiVerifier writes each outcome to the shared PinVerdicts, where a later one replaces an
 * earlier one.
 */
#include "messenger_relay_client/spki_verifier.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "messenger_relay_client/spki.h"

namespace messenger_relay_client {
namespace {

// Where OpenSSL keeps our state: the verifier on each context, and on each connection whether
// its leaf matched the pin.
struct ExIndices {
  int context;
  int matched;
};

const ExIndices& ex_indices() {
  // The indices are reserved once per process, on first use; a static local makes this happen once
  // even with several threads.
  static const ExIndices indices = {
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr),
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr),
  };
  return indices;
}

int check_leaf(X509_STORE_CTX* store, void* arg) {
  const auto* verifier = static_cast<const LeafPinCheck*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  base::Bytes der;
  if (leaf) {
    unsigned char* buffer = nullptr;
    // With a null buffer i2d_X509 allocates one itself, which must go back through OPENSSL_free.
    // Without a leaf or an encoding, `der` stays empty and the verifier still gets to judge it.
    int size = i2d_X509(leaf, &buffer);
    if (size > 0) der.assign(buffer, buffer + size);
    OPENSSL_free(buffer);
  }
  bool accepted = verifier->verify_server_cert(der);
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // Just null or non-null matters here; the connection's own pointer serves as a mark that needs
  // no allocation.
  if (ssl) SSL_set_ex_data(ssl, ex_indices().matched, accepted ? ssl : nullptr);
  if (!accepted) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return accepted ? 1 : 0;
}

// OpenSSL reports a handshake signature that does not verify by sending decrypt_error.
void watch_alerts(const SSL* ssl, int where, int value) {
  if (!(where & SSL_CB_WRITE_ALERT)) return;
  // The level is in the high byte and the description in the low one: a fatal decrypt_error is 2
  // and 51, so 0x0233.
  if ((value >> 8) != SSL3_AL_FATAL || (value & 0xff) != SSL_AD_DECRYPT_ERROR) return;
  // Without a matched leaf the verdict already says KeyMismatch and must not be overwritten.
  if (SSL_is_init_finished(ssl) || !SSL_get_ex_data(ssl, ex_indices().matched)) return;
  const auto* verifier = static_cast<const LeafPinCheck*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ex_indices().context));
  if (verifier) verifier->signature_failed();
}

}  // namespace

bool RelaySpkiVerifier::verify_server_cert(base::ByteView leaf_der) const {
  auto hash = spki_sha256_of_certificate(leaf_der);
  if (!hash.has_value()) {
    verdicts_->record(KeyMismatch{});
    return false;
  }
  // Either hash is enough, which lets a relay change keys. A pin with neither hash matches
  // nothing.
  if ((pin_.current && *pin_.current == *hash) || (pin_.next && *pin_.next == *hash)) {
    verdicts_->record(std::nullopt);
    return true;
  }
  verdicts_->record(KeyMismatch{*hash});
  return false;
}

void RelaySpkiVerifier::signature_failed() const { verdicts_->record(KeyNotProven{}); }

bool install_pin_check(SSL_CTX* ctx, const LeafPinCheck& check) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return false;
  auto* self = const_cast<LeafPinCheck*>(&check);
  // The context keeps a bare pointer, so `check` must outlive it. The info callback takes no
  // argument of its own and finds the check through this slot.
  if (SSL_CTX_set_ex_data(ctx, ex_indices().context, self) != 1) return false;
  // Under SSL_VERIFY_NONE a client would carry on after check_leaf refused. The callback set next
  // replaces OpenSSL's entire chain verification.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &check_leaf, self);
  SSL_CTX_set_info_callback(ctx, &watch_alerts);
  return true;
}

std::optional<http::TlsOptions> pin_check_tls_options(std::shared_ptr<const LeafPinCheck> check) {
  // Try the settings once now, so that a refusal shows when the client is built.
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  bool usable = probe && install_pin_check(probe, *check);
  SSL_CTX_free(probe);
  if (!usable) return std::nullopt;
  // The hook holds the shared_ptr, which keeps the check alive for as long as these options or a
  // copy of them exist.
  return http::TlsOptions{
      .verify_peer = false,
      .context_hook = [check](SSL_CTX* ctx) { return install_pin_check(ctx, *check); },
  };
}

std::optional<http::TlsOptions> pinned_tls_config(const RelayTlsPin& pin,
                                                  std::shared_ptr<PinVerdicts> verdicts) {
  return pin_check_tls_options(std::make_shared<const RelaySpkiVerifier>(pin, std::move(verdicts)));
}

}  // namespace messenger_relay_client
