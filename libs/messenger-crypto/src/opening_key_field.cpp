/*
 * Checks the binary field built by DeviceIdentity::opening_key_field() and returns its two public
 * keys. The caller supplies the Curve25519 key, which the field lacks, so a field signed for
 * another one fails.
 */
#include "messenger_crypto/opening_key_field.h"

#include "key_text.h"

namespace messenger_crypto {

base::Result<OpenedKey, CryptoError> verify_opening_key_field(
    base::ByteView field, std::string_view expected_curve25519_b64) {
  // The exact size keeps the reads at 0, 32 and 64 in range.
  if (field.size() != kOpeningKeyFieldSize) return base::fail(CryptoError::BadKeyEncoding);
  auto ed25519 = olm::Ed25519PublicKey::from_bytes(field.subspan(0, olm::kKeySize));
  if (!ed25519) return base::fail(CryptoError::BadKeyEncoding);
  const olm::Curve25519PublicKey curve = TRY(detail::read_curve25519(expected_curve25519_b64));
  auto signature = olm::Ed25519Signature::from_bytes(field.subspan(64, olm::kSignatureSize));
  if (!signature) return base::fail(CryptoError::BadSignedPrekeySignature);

  const envelope_wrap::WrapPublicKey envelope_key(
      envelope_wrap::KeyView(field.subspan(32, envelope_wrap::kKeySize)));
  const auto statement = envelope_wrap::envelope_key_signed_bytes(curve.bytes(), envelope_key);
  TRY(detail::check_signature(*ed25519, statement, *signature));
  // The Ed25519 key came from the field itself, so comparing it with a known identity is left to
  // the caller.
  return OpenedKey{ed25519->to_base64(), envelope_key};
}

}  // namespace messenger_crypto
