/*
 * Holds a device's Olm account and uses it to sign statements and to build prekey publications. A
 * publication carries public keys only; their private halves stay in account_, which inbound
 * sessions are later opened from. Generating prekeys changes the account, and the signed prekey
 * has to be read before the one-time keys are marked as published.
 */
#include "messenger_crypto/device_identity.h"

#include <algorithm>

#include "key_text.h"

namespace messenger_crypto {

DeviceIdentity DeviceIdentity::create() { return DeviceIdentity(olm::Account::create()); }

base::Result<DeviceIdentity, CryptoError> DeviceIdentity::deserialize(base::ByteView pickle) {
  auto account = olm::Account::from_pickle(pickle);
  if (!account) return base::fail(CryptoError::SerializationError);
  return DeviceIdentity(std::move(*account));
}

IdentityPublicKey DeviceIdentity::public_key() const {
  return {account_.ed25519_key().to_base64(), curve25519_b64()};
}

std::string DeviceIdentity::curve25519_b64() const { return account_.curve25519_key().to_base64(); }

std::string DeviceIdentity::sign(base::ByteView message) const {
  return account_.sign(message).to_base64();
}

// Replaces the fallback key on each call and signs its raw key bytes, which is what
// start_outbound_session() verifies. The key can be read here because it has not been marked as
// published yet.
base::Result<SignedPrekey, CryptoError> DeviceIdentity::generate_signed_prekey() {
  account_.generate_fallback_key();
  const auto fallback = account_.unpublished_fallback_key();
  if (!fallback) return base::fail(CryptoError::InternalError);
  return SignedPrekey{fallback->key.to_base64(), sign(fallback->key.bytes())};
}

// A count above olm::kMaxOneTimeKeys is cut to that limit. The result lists what the account holds
// as unpublished, so its length need not equal count.
std::vector<OneTimePrekey> DeviceIdentity::generate_one_time_prekeys(size_t count) {
  account_.generate_one_time_keys(std::min(count, olm::kMaxOneTimeKeys));
  std::vector<OneTimePrekey> out;
  for (const olm::PublicKeyEntry& entry : account_.unpublished_one_time_keys())
    out.push_back({entry.key.to_base64()});
  // Must follow the loop: marked keys leave the unpublished list, so the next call does not hand
  // them out again.
  account_.mark_keys_as_published();
  return out;
}

PrekeyPublication DeviceIdentity::publication(SignedPrekey signed_prekey, size_t count,
                                              uint32_t generation) {
  // Marking the one-time keys published also publishes the fallback key, so the signed prekey
  // is read first.
  std::vector<OneTimePrekey> one_time = generate_one_time_prekeys(count);
  // The empty optional is the envelope key, which attach_envelope_key() can fill in later.
  return {public_key(), std::move(signed_prekey), std::move(one_time), std::nullopt, generation};
}

base::Result<PrekeyPublication, CryptoError> DeviceIdentity::build_publication(
    size_t count, uint32_t generation) {
  SignedPrekey signed_prekey = TRY(generate_signed_prekey());
  return publication(std::move(signed_prekey), count, generation);
}

base::Result<PrekeyPublication, CryptoError>
DeviceIdentity::build_publication_keeping_signed_prekey(SignedPrekey signed_prekey, size_t count,
                                                        uint32_t generation) {
  const olm::Ed25519Signature signature = TRY(detail::read_signature(signed_prekey.signature_b64));
  const olm::Curve25519PublicKey key = TRY(detail::read_curve25519(signed_prekey.key_b64));
  // A kept prekey must carry a signature by this very account; one signed by another identity is
  // refused before any one-time key is generated.
  TRY(detail::check_signature(account_.ed25519_key(), key.bytes(), signature));
  return publication(std::move(signed_prekey), count, generation);
}

std::array<uint8_t, olm::kSignatureSize> DeviceIdentity::sign_statement(
    const envelope_wrap::WrapPublicKey& key) const {
  // The statement contains the Curve25519 key and is signed with the Ed25519 key, so one signature
  // ties both identity keys to the wrap key.
  const auto statement =
      envelope_wrap::envelope_key_signed_bytes(account_.curve25519_key().bytes(), key);
  return account_.sign(statement).bytes();
}

SignedEnvelopeKey DeviceIdentity::sign_envelope_key(const envelope_wrap::WrapPublicKey& key) const {
  return {key.to_base64(), olm::Ed25519Signature(sign_statement(key)).to_base64()};
}

// The layout is Ed25519 key at 0, wrap key at 32 and signature at 64, the offsets
// verify_opening_key_field() reads. The Curve25519 key is signed but not included, so the reader
// must already know it.
OpeningKeyField DeviceIdentity::opening_key_field(const envelope_wrap::WrapPublicKey& key) const {
  OpeningKeyField field{};
  const auto signature = sign_statement(key);
  auto out = std::copy(account_.ed25519_key().bytes().begin(), account_.ed25519_key().bytes().end(),
                       field.begin());
  out = std::copy(key.bytes().begin(), key.bytes().end(), out);
  std::copy(signature.begin(), signature.end(), out);
  return field;
}

}  // namespace messenger_crypto
