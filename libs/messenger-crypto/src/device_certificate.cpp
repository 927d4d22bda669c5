/*
 * Issues and checks certificates in which one device identity signs another device's Ed25519 key
 * together with a scope and an issue time. Signing and checking both take their bytes from
 * canonical(), so changing the label, the field order or a width there makes certificates already
 * issued fail.
 */
#include "messenger_crypto/device_certificate.h"

#include "base/canonical.h"
#include "key_text.h"

namespace messenger_crypto {

namespace {

constexpr std::string_view kCertLabel = "tavrin-device-cert:v1";

}  // namespace

base::Bytes DeviceCertificate::canonical(std::string_view device_ed25519_b64,
                                         std::string_view issuer_ed25519_b64, uint8_t scope,
                                         uint64_t issued_at_ms) {
  base::CanonicalWriter w;
  w.raw(kCertLabel).text(device_ed25519_b64).text(issuer_ed25519_b64).u8(scope).u64(issued_at_ms);
  return w.take();
}

DeviceCertificate DeviceCertificate::issue(const DeviceIdentity& issuer,
                                           std::string device_ed25519_b64, uint8_t scope,
                                           uint64_t issued_at_ms) {
  DeviceCertificate certificate{std::move(device_ed25519_b64), issuer.public_key().ed25519_b64,
                                scope, issued_at_ms, ""};
  // Reads the key text from the certificate, since the parameter has been moved from by now.
  certificate.signature_b64 = issuer.sign(canonical(
      certificate.device_ed25519_b64, certificate.issuer_ed25519_b64, scope, issued_at_ms));
  return certificate;
}

base::Result<void, CryptoError> DeviceCertificate::verify(
    std::string_view expected_issuer_ed25519_b64) const {
  // Compares the base64 texts, not decoded keys, so the expected text must have the same spelling.
  // The signature covers scope and issue time, but their values are not judged here.
  if (issuer_ed25519_b64 != expected_issuer_ed25519_b64)
    return base::fail(CryptoError::BadSignedPrekeySignature);
  const olm::Ed25519PublicKey issuer = TRY(detail::read_ed25519(issuer_ed25519_b64));
  const olm::Ed25519Signature signature = TRY(detail::read_signature(signature_b64));
  return detail::check_signature(
      issuer, canonical(device_ed25519_b64, issuer_ed25519_b64, scope, issued_at_ms), signature);
}

}  // namespace messenger_crypto
