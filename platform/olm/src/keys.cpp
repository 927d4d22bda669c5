/*
 * Wraps libsodium's Curve25519 and Ed25519 in key and signature types. Secrets are filled from the
 * caller's random source or restored from stored bytes, and public keys are derived from them.
 * Keys and signatures given as text are decoded to an exact length first, and public keys then
 * pass through from_bytes for its checks. Each function that calls libsodium runs ensure_sodium
 * before it.
 */
#include "olm/keys.h"

#include <sodium.h>

#include <algorithm>

#include "base/encoding.h"
#include "primitives.h"

namespace olm {
namespace {

// Bad base64 and a wrong length both give the caller's error. For 32 bytes the text has 43
// characters, or 44 with padding.
template <size_t N>
base::Result<std::array<uint8_t, N>, Error> fixed_from_base64(std::string_view text, Error error) {
  auto decoded = base::from_base64(text, base::Base64::StandardAnyPadding);
  if (!decoded || decoded->size() != N) return base::fail(error);
  std::array<uint8_t, N> out{};
  std::copy(decoded->begin(), decoded->end(), out.begin());
  return out;
}

std::string unpadded(base::ByteView bytes) {
  return base::to_base64(bytes, base::Base64::StandardUnpadded);
}

}  // namespace

// Only the length is checked. A weak key is accepted here and shows up later, when diffie_hellman
// fails with NonContributoryKey.
base::Result<Curve25519PublicKey, Error> Curve25519PublicKey::from_bytes(base::ByteView bytes) {
  if (bytes.size() != kKeySize) return base::fail(Error::InvalidKey);
  Curve25519PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

base::Result<Curve25519PublicKey, Error> Curve25519PublicKey::from_base64(std::string_view text) {
  auto bytes = TRY(fixed_from_base64<kKeySize>(text, Error::InvalidKey));
  return from_bytes(bytes);
}

std::string Curve25519PublicKey::to_base64() const { return unpadded(bytes_); }

// The bytes are kept as drawn; libsodium clamps the scalar inside each multiplication, so no
// clamping is needed here.
Curve25519SecretKey Curve25519SecretKey::generate(const RandomSource& random) {
  Curve25519SecretKey key;
  random(key.secret_.span());
  return key;
}

Curve25519SecretKey Curve25519SecretKey::from_secret(base::Secret<32> secret) {
  Curve25519SecretKey key;
  key.secret_ = std::move(secret);
  return key;
}

Curve25519PublicKey Curve25519SecretKey::public_key() const {
  detail::ensure_sodium();
  std::array<uint8_t, kKeySize> out{};
  if (crypto_scalarmult_base(out.data(), secret_.data()) != 0)
    base::fatal("olm: Curve25519 public key failed");
  // The array has exactly the length from_bytes asks for, so MUST cannot fail.
  return MUST(Curve25519PublicKey::from_bytes(out));
}

base::Result<base::Secret<32>, Error> Curve25519SecretKey::diffie_hellman(
    const Curve25519PublicKey& peer) const {
  detail::ensure_sodium();
  base::Secret<32> shared;
  // libsodium refuses an all-zero result itself.
  if (crypto_scalarmult(shared.data(), secret_.data(), peer.bytes().data()) != 0)
    return base::fail(Error::NonContributoryKey);
  return shared;
}

// Only the length is checked; whether the signature is any good is known after verify.
base::Result<Ed25519Signature, Error> Ed25519Signature::from_bytes(base::ByteView bytes) {
  if (bytes.size() != kSignatureSize) return base::fail(Error::InvalidSignature);
  std::array<uint8_t, kSignatureSize> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return Ed25519Signature(out);
}

base::Result<Ed25519Signature, Error> Ed25519Signature::from_base64(std::string_view text) {
  return Ed25519Signature(TRY(fixed_from_base64<kSignatureSize>(text, Error::InvalidSignature)));
}

std::string Ed25519Signature::to_base64() const { return unpadded(bytes_); }

base::Result<Ed25519PublicKey, Error> Ed25519PublicKey::from_bytes(base::ByteView bytes) {
  detail::ensure_sodium();
  // The length is tested first because libsodium reads a full key from the pointer, which a
  // shorter view does not have. The point check refuses encodings that are not canonical and
  // points of small order or outside the main subgroup.
  if (bytes.size() != kKeySize || crypto_core_ed25519_is_valid_point(bytes.data()) != 1)
    return base::fail(Error::InvalidKey);
  Ed25519PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

base::Result<Ed25519PublicKey, Error> Ed25519PublicKey::from_base64(std::string_view text) {
  auto bytes = TRY(fixed_from_base64<kKeySize>(text, Error::InvalidKey));
  return from_bytes(bytes);
}

std::string Ed25519PublicKey::to_base64() const { return unpadded(bytes_); }

base::Result<void, Error> Ed25519PublicKey::verify(base::ByteView message,
                                                   const Ed25519Signature& signature) const {
  detail::ensure_sodium();
  if (crypto_sign_verify_detached(signature.bytes().data(), message.data(), message.size(),
                                  bytes_.data()) != 0) {
    return base::fail(Error::SignatureMismatch);
  }
  return base::ok();
}

// The seed lives in a Secret and goes through from_seed, so a generated pair and one restored from
// its seed are built the same way.
Ed25519KeyPair Ed25519KeyPair::generate(const RandomSource& random) {
  base::Secret<32> seed;
  random(seed.span());
  return from_seed(seed);
}

Ed25519KeyPair Ed25519KeyPair::from_seed(const base::Secret<32>& seed) {
  detail::ensure_sodium();
  Ed25519KeyPair pair;
  std::array<uint8_t, kKeySize> public_key{};
  // libsodium writes a 64-byte secret key, the 32-byte seed followed by the 32-byte public key.
  // Both seed and sign rely on this layout.
  crypto_sign_seed_keypair(public_key.data(), pair.secret_.data(), seed.data());
  pair.public_key_ = MUST(Ed25519PublicKey::from_bytes(public_key));
  return pair;
}

// The first half of the stored secret key is the seed, so from_seed(seed()) gives the same pair
// again.
base::Secret<32> Ed25519KeyPair::seed() const {
  return base::Secret<32>::from(base::ByteView(secret_.data(), 32));
}

Ed25519Signature Ed25519KeyPair::sign(base::ByteView message) const {
  detail::ensure_sodium();
  std::array<uint8_t, kSignatureSize> out{};
  // The length output is null because a detached signature has a fixed size. Signing draws no
  // randomness: the same key and message give the same signature.
  crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_.data());
  return Ed25519Signature(out);
}

}  // namespace olm
