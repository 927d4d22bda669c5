/*
 * Signs and verifies messages under a purpose: its label and number go into the signature with one
 * shared version, so both functions must pass the same three values for a signature to verify.
 */
#include "messenger_registration/signed_bytes.h"

#include <span>

namespace messenger_registration {

namespace sig = core_crypto::signatures;

base::Bytes sign_bytes(const sig::KeyPair& key, sig::SignaturePurpose purpose,
                       base::ByteView message) {
  auto signature = key.sign(base::as_bytes(purpose.label), sig::kVersion, purpose.purpose, message);
  const auto& bytes = signature.to_bytes();
  return base::Bytes(bytes.begin(), bytes.end());
}

bool verify_bytes(base::ByteView public_key, sig::SignaturePurpose purpose, base::ByteView message,
                  base::ByteView signature) {
  // The spans below take a fixed number of bytes whatever the views hold, so a shorter key or
  // signature would be read past its end without this check.
  if (public_key.size() != sig::kPublicKeySize || signature.size() != sig::kSignatureSize) {
    return false;
  }
  auto key = sig::PublicKey::from_bytes(
      std::span<const uint8_t, sig::kPublicKeySize>(public_key.data(), sig::kPublicKeySize));
  if (!key) return false;
  auto parsed = sig::Signature::from_bytes(
      std::span<const uint8_t, sig::kSignatureSize>(signature.data(), sig::kSignatureSize));
  return key->verify(base::as_bytes(purpose.label), sig::kVersion, purpose.purpose, message, parsed)
      .has_value();
}

}  // namespace messenger_registration
