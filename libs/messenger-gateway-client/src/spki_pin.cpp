/*
 * Pins a TLS server by the SHA-256 of its certificate's public key info and keeps a record of why
 * connections were refused. pinned_tls_config builds a SpkiPinVerifier into the TLS options; its
 * verify_server_cert and signature_failed write to a PinRefusals shared with the caller, who can
 * read the reason after a failed handshake.
 */
#include "messenger_gateway_client/spki_pin.h"

#include "base/encoding.h"
#include "base/overloaded.h"
#include "base/utf8.h"

namespace messenger_gateway_client::spki_pin {

std::optional<SpkiPin> SpkiPin::from_hex(std::string_view text) {
  auto digest = base::from_hex_fixed<32>(base::trim(text));
  if (!digest) return std::nullopt;
  return SpkiPin(*digest);
}

std::string SpkiPin::to_hex() const { return base::to_hex(digest_); }

std::string debug(const SpkiPin& pin) { return "SpkiPin(" + pin.to_hex() + ")"; }

std::optional<std::string> presented_hex(const PinRefusal& refusal) {
  if (const auto* mismatch = std::get_if<KeyNotPinned>(&refusal))
    return base::to_hex(mismatch->presented);
  return std::nullopt;
}

std::string debug(const PinRefusal& refusal) {
  return std::visit(
      base::Overloaded{
          [](const NoReadableCertificate&) -> std::string { return "NoReadableCertificate"; },
          [](const KeyNotPinned& r) -> std::string {
            return "KeyNotPinned(" + base::to_hex(r.presented) + ")";
          },
          [](const KeyUnproven&) -> std::string { return "KeyUnproven"; },
      },
      refusal);
}

// Stores the refusal before raising the count, so the count does not announce a refusal that last_
// has yet to receive. The mutex guards last_ alone; the count is atomic.
void PinRefusals::record(PinRefusal refusal) {
  {
    std::lock_guard lock(mutex_);
    last_ = std::move(refusal);
  }
  count_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<PinRefusal> PinRefusals::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// Accepts the current pin or, if set, the next one, which lets a server change keys without a gap.
// As the digest covers the key info and not the certificate, one renewed under the same key still
// matches.
bool SpkiPinVerifier::verify_server_cert(base::ByteView leaf_der) const {
  auto digest = spki_sha256_of_certificate(leaf_der);
  if (!digest) {
    refusals_->record(NoReadableCertificate{});
    return false;
  }
  if (*digest == pin_.digest() || (next_ && *digest == next_->digest())) return true;
  refusals_->record(KeyNotPinned{*digest});
  return false;
}

// A matching pin shows which key the certificate names; the handshake signature shows that the
// server holds it. This records a failure of that second step.
void SpkiPinVerifier::signature_failed() const { refusals_->record(KeyUnproven{}); }

std::string debug(const SpkiPinVerifier& verifier) {
  const PinRefusals& refusals = verifier.refusals();
  // last and count are read separately, so under concurrent refusals the two may come from
  // different moments.
  auto last = refusals.last();
  return "SpkiPinVerifier { pin: " + debug(verifier.pin()) +
         ", next: " + (verifier.next() ? "Some(" + debug(*verifier.next()) + ")" : "None") +
         ", provider: \"openssl-default\", refusals: PinRefusals { count: " +
         std::to_string(refusals.count()) +
         ", last: " + (last ? "Some(" + debug(*last) + ")" : "None") + " } }";
}

base::Result<http::TlsOptions, std::string> pinned_tls_config(
    const SpkiPin& pin, const std::optional<SpkiPin>& next, std::shared_ptr<PinRefusals> refusals) {
  auto options = messenger_relay_client::pin_check_tls_options(
      std::make_shared<const SpkiPinVerifier>(pin, next, std::move(refusals)));
  if (!options) return base::fail(std::string("OpenSSL refused the TLS 1.2 and 1.3 settings"));
  return std::move(*options);
}

}  // namespace messenger_gateway_client::spki_pin
