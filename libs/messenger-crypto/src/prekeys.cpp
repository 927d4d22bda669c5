/*
 * Turns a publication into the blobs a device uploads; PrekeyBundle::from_relay() reads the header
 * and one-time blobs back. An envelope key must be attached before header_blob() is called to
 * appear in it.
 */
#include "messenger_crypto/prekeys.h"

#include "messenger_crypto/device_identity.h"

namespace messenger_crypto {

base::Bytes PrekeyPublication::header_blob() const {
  const PublishedHeader header{MessengerCryptoSuite::OlmV1, identity, signed_prekey, envelope_key};
  return base::to_bytes(wire_json::to_json(header));
}

base::Bytes PrekeyPublication::signature_blob() const {
  return base::to_bytes(signed_prekey.signature_b64);
}

std::vector<base::Bytes> PrekeyPublication::one_time_blobs() const {
  std::vector<base::Bytes> out;
  out.reserve(one_time_prekeys.size());
  for (const OneTimePrekey& key : one_time_prekeys)
    out.push_back(base::to_bytes(wire_json::to_json(key)));
  return out;
}

base::Result<void, CryptoError> PrekeyPublication::attach_envelope_key(
    const DeviceIdentity& owner, const envelope_wrap::WrapPublicKey& key) {
  // The header's reader verifies the envelope key against the header's own identity, so another
  // device's signature would make the bundle unreadable. On a mismatch the publication stays
  // unchanged.
  if (identity != owner.public_key()) return base::fail(CryptoError::BadKeyEncoding);
  envelope_key = owner.sign_envelope_key(key);
  return base::ok();
}

}  // namespace messenger_crypto
