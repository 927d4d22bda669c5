/*
 * Seals a payload to a recipient's public key and opens it with the matching secret. wrap() pads
 * the payload into a frame inside the output blob and has seal_in_place() encrypt it there under a
 * key agreed with a fresh ephemeral key; unwrap() derives the same key from the blob's header,
 * decrypts and removes the padding. A blob is the version byte, ephemeral public key, nonce,
 * ciphertext and tag. Sealing needs only the recipient's public key, so a blob that opens does not
 * show who made it.
 */
#include "messenger_crypto/envelope_wrap.h"

#include <algorithm>

#include "base/encoding.h"
#include "core_crypto/aead.h"
#include "core_crypto/kdf.h"
#include "core_crypto/random.h"
#include "messenger_crypto/padding.h"
#include "wrap_frame.h"

namespace messenger_crypto::envelope_wrap {
namespace {

using core_crypto::device_pairing::PairingKey;
namespace aead = core_crypto::aead;

// With a 32-byte key and a 24-byte nonce the header takes 1 + 32 + 24 = 57 bytes.
static_assert(kHeaderSize == 1 + kKeySize + aead::kNonceSize && kTagSize == aead::kTagSize);

// The label followed by the format version.
constexpr std::array<uint8_t, kWrapLabel.size() + 1> kAssociatedData = [] {
  // These bytes are authenticated but not sent; both sides build them, so a blob sealed under
  // another label or version does not decrypt.
  std::array<uint8_t, kWrapLabel.size() + 1> out{};
  std::copy(kWrapLabel.begin(), kWrapLabel.end(), out.begin());
  out.back() = kVersion;
  return out;
}();

// HKDF of the shared secret, salted with ephemeral key | recipient key on both sides.
aead::AeadKey wrap_key(const core_crypto::device_pairing::SharedSecret& shared,
                       KeyView ephemeral_public, KeyView recipient_public) {
  // The order is part of the format. The sealer passes its own fresh key first and the opener the
  // key read from the blob, so both get the same salt.
  std::array<uint8_t, 2 * kKeySize> salt;
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), salt.begin());
  std::copy(recipient_public.begin(), recipient_public.end(), salt.begin() + kKeySize);
  auto derived =
      core_crypto::kdf::derive_key_custom_info(shared.view(), salt, base::as_bytes(kWrapLabel));
  return aead::AeadKey(derived.secret().clone());
}

}  // namespace

WrapPublicKey::WrapPublicKey(KeyView bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

base::Result<WrapPublicKey, CryptoError> WrapPublicKey::from_base64(std::string_view text) {
  auto bytes = base::from_base64(text, base::Base64::StandardAnyPadding);
  // Decoding accepts texts of other lengths, so the size must be checked before the fixed-size
  // view is made over the bytes.
  if (!bytes || bytes->size() != kKeySize) return base::fail(CryptoError::BadKeyEncoding);
  return WrapPublicKey(KeyView(bytes->data(), kKeySize));
}

std::string WrapPublicKey::to_base64() const {
  return base::to_base64(bytes_, base::Base64::StandardAnyPadding);
}

WrapSecret WrapSecret::generate() { return WrapSecret(PairingKey::generate()); }

WrapSecret WrapSecret::from_bytes(KeyView secret) {
  return WrapSecret(PairingKey::from_secret_bytes(secret));
}

// Builds the label, a 0x01 byte, the identity key and the envelope key, in that order. The signer
// and both verifiers call this, so a change invalidates existing signatures. The copies are
// unchecked, so kEnvelopeKeySignedSize must equal the sum of the parts.
std::array<uint8_t, kEnvelopeKeySignedSize> envelope_key_signed_bytes(
    KeyView curve25519_identity_key, const WrapPublicKey& envelope_key) {
  std::array<uint8_t, kEnvelopeKeySignedSize> out;
  auto it = std::copy(kEnvelopeKeyLabel.begin(), kEnvelopeKeyLabel.end(), out.begin());
  *it++ = 0x01;
  it = std::copy(curve25519_identity_key.begin(), curve25519_identity_key.end(), it);
  std::copy(envelope_key.bytes().begin(), envelope_key.bytes().end(), it);
  return out;
}

namespace detail {

// Expects the plaintext frame between the header and the last kTagSize bytes of blob, and
// overwrites all three areas. The caller supplies the ephemeral secret and nonce and must not
// reuse them for another blob. A blob too small for header and tag is a caller's mistake and
// therefore fatal, not an error value.
base::Result<void, CryptoError> seal_in_place(KeyView ephemeral_secret,
                                              std::span<const uint8_t, 24> nonce,
                                              const WrapPublicKey& recipient,
                                              std::span<uint8_t> blob) {
  if (blob.size() < kHeaderSize + kTagSize) base::fatal("envelope wrap: blob without room");
  auto ephemeral = PairingKey::from_secret_bytes(ephemeral_secret);
  auto shared = ephemeral.shared_secret_bytes(recipient.bytes());
  if (!shared) {
    // The blob still holds the plaintext frame at this point, so every failure wipes it before
    // returning.
    base::wipe(blob.data(), blob.size());
    return base::fail(CryptoError::BadKeyEncoding);
  }
  auto key = wrap_key(*shared, ephemeral.public_bytes(), recipient.bytes());
  blob[0] = kVersion;
  std::copy(ephemeral.public_bytes().begin(), ephemeral.public_bytes().end(), blob.begin() + 1);
  std::copy(nonce.begin(), nonce.end(), blob.begin() + 1 + kKeySize);
  // The span runs to the end of the blob, giving the cipher the frame plus the room where it
  // writes the tag.
  if (!aead::encrypt_in_place(key, nonce, kAssociatedData, blob.subspan(kHeaderSize))) {
    base::wipe(blob.data(), blob.size());
    return base::fail(CryptoError::InternalError);
  }
  return base::ok();
}

}  // namespace detail

base::Result<base::Bytes, CryptoError> wrap(const WrapPublicKey& recipient,
                                            base::ByteView payload) {
  base::Secret<kKeySize> ephemeral_secret;
  core_crypto::random::generate_random_bytes(ephemeral_secret.span());
  auto nonce = core_crypto::random::generate_nonce();
  // Fails for an oversized payload before anything is allocated.
  const size_t frame_size = TRY(padding::frame_size(payload.size()));
  // The frame is built where its ciphertext goes, so that no plaintext copy outlives the call.
  base::Bytes blob(kHeaderSize + frame_size + kTagSize);
  padding::write_frame(payload, std::span(blob).subspan(kHeaderSize, frame_size));
  TRY(detail::seal_in_place(ephemeral_secret.view(), nonce, recipient, blob));
  return blob;
}

base::Result<base::Bytes, CryptoError> unwrap(const WrapSecret& own, base::ByteView blob) {
  // The smallest blob carries a frame of just the length field.
  if (blob.size() < kHeaderSize + kTagSize + padding::kLengthSize || blob[0] != kVersion) {
    // Means the bytes do not have the shape of a wrapped blob. The size is tested first, so an
    // empty blob is never indexed; a blob of the right shape that does not open gives
    // DecryptionFailed instead.
    return base::fail(CryptoError::NotEnvelopeWrapped);
  }
  // The header is not in the associated data, but this key feeds both the shared secret and the
  // salt, and the nonce feeds the cipher, so altering either makes decryption fail.
  auto ephemeral_public = blob.subspan<1, kKeySize>();
  auto nonce = blob.subspan(1 + kKeySize, aead::kNonceSize);
  auto shared = own.pairing_key().shared_secret_bytes(ephemeral_public);
  if (!shared) return base::fail(CryptoError::DecryptionFailed);
  auto key = wrap_key(*shared, ephemeral_public, own.pairing_key().public_bytes());
  auto frame = aead::decrypt(key, nonce, kAssociatedData, blob.subspan(kHeaderSize));
  if (!frame) return base::fail(CryptoError::DecryptionFailed);
  auto payload = padding::unpad(*frame);
  // unpad() returns a copy of the payload, so the decrypted frame can be wiped here, also when the
  // padding was malformed.
  base::wipe(frame->data(), frame->size());
  return payload;
}

void WrapPublicKeyText::write(wire_json::Writer& w, const WrapPublicKey& key) {
  w.string(key.to_base64());
}

base::Result<void, wire_json::JsonError> WrapPublicKeyText::read(wire_json::Reader& r,
                                                                 WrapPublicKey& key) {
  auto text = TRY(r.read_string_view());
  auto parsed = WrapPublicKey::from_base64(text);
  if (!parsed) {
    return base::fail(
        r.error(wire_json::JsonErrorKind::InvalidValue, std::string(display(parsed.error()))));
  }
  // Assigned only after a successful parse; on an error the caller's key keeps its former value.
  key = *parsed;
  return base::ok();
}

}  // namespace messenger_crypto::envelope_wrap
