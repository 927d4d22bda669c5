/*
 * Reads a peer's published prekeys and starts an outbound session from them. from_relay() parses
 * the blobs and verifies only the optional envelope key; the signed prekey's signature is checked
 * in start_outbound_session(), so a parsed bundle alone does not show that its signed prekey
 * belongs to the identity. The resulting session keeps the peer's Curve25519 text.
 */
#include "messenger_crypto/prekey_bundle.h"

#include "base/encoding.h"
#include "key_text.h"

namespace messenger_crypto {

namespace {

// The envelope key of a header, once its signature by the header's identity verifies.
base::Result<envelope_wrap::WrapPublicKey, CryptoError> verified_envelope_key(
    const IdentityPublicKey& identity, const SignedEnvelopeKey& signed_key) {
  const olm::Ed25519PublicKey ed25519 = TRY(detail::read_ed25519(identity.ed25519_b64));
  // This key is part of the signed statement, so an envelope key signed for one Curve25519 key
  // fails in a header that names another.
  const olm::Curve25519PublicKey curve = TRY(detail::read_curve25519(identity.curve25519_b64));
  auto bytes = base::from_base64(signed_key.key_b64, base::Base64::StandardAnyPadding);
  // The view below has a fixed size, so other lengths must be turned away first.
  if (!bytes || bytes->size() != envelope_wrap::kKeySize)
    return base::fail(CryptoError::BadKeyEncoding);
  const envelope_wrap::WrapPublicKey key(envelope_wrap::KeyView(bytes->data(), bytes->size()));
  const olm::Ed25519Signature signature = TRY(detail::read_signature(signed_key.signature_b64));
  TRY(detail::check_signature(ed25519, envelope_wrap::envelope_key_signed_bytes(curve.bytes(), key),
                              signature));
  return key;
}

}  // namespace

base::Result<PrekeyBundle, CryptoError> PrekeyBundle::from_relay(
    base::ByteView header_blob, std::optional<base::ByteView> one_time_blob) {
  auto header = wire_json::from_json<PublishedHeader>(header_blob);
  if (!header) return base::fail(CryptoError::SerializationError);

  PrekeyBundle bundle;
  // A header without an envelope key is accepted and leaves the field empty; one whose envelope
  // key does not verify fails the whole bundle.
  if (header->envelope_key)
    bundle.envelope_key = TRY(verified_envelope_key(header->identity, *header->envelope_key));
  // No blob means no one-time prekey, whereas a blob that cannot be parsed is an error and is not
  // treated as absent.
  if (one_time_blob) {
    auto one_time = wire_json::from_json<OneTimePrekey>(*one_time_blob);
    if (!one_time) return base::fail(CryptoError::SerializationError);
    bundle.one_time_prekey = std::move(*one_time);
  }
  // Moved only now, because verifying the envelope key above reads the header's identity.
  bundle.identity = std::move(header->identity);
  bundle.signed_prekey = std::move(header->signed_prekey);
  return bundle;
}

base::Result<MessengerSession, CryptoError> start_outbound_session(const DeviceIdentity& own,
                                                                   const PrekeyBundle& bundle) {
  const olm::Ed25519PublicKey ed25519 = TRY(detail::read_ed25519(bundle.identity.ed25519_b64));
  const olm::Ed25519Signature signature =
      TRY(detail::read_signature(bundle.signed_prekey.signature_b64));
  const olm::Curve25519PublicKey signed_prekey =
      TRY(detail::read_curve25519(bundle.signed_prekey.key_b64));
  // Verified before any session is made, over the raw key bytes that generate_signed_prekey()
  // signs.
  TRY(detail::check_signature(ed25519, signed_prekey.bytes(), signature));
  const olm::Curve25519PublicKey identity =
      TRY(detail::read_curve25519(bundle.identity.curve25519_b64));
  // Without a one-time prekey the session goes to the signed prekey, the peer's fallback key.
  const olm::Curve25519PublicKey one_time =
      bundle.one_time_prekey ? TRY(detail::read_curve25519(bundle.one_time_prekey->key_b64))
                             : signed_prekey;

  auto session =
      own.account_.create_outbound_session(identity, one_time, olm::SessionConfig::Version2);
  if (!session) return base::fail(CryptoError::SessionCreationFailed);
  // Keeps the text as the bundle spelled it, without encoding it again.
  return MessengerSession(std::move(*session), bundle.identity.curve25519_b64);
}

}  // namespace messenger_crypto
