/*
 * Links two devices over X25519: each side combines its own secret with the other's public key,
 * and the shared result feeds two separate derivations. One, under kTransferInfo, gives the key
 * that seals and opens payloads; the other, under kSasInfo, gives a six-digit code that comes out
 * the same on both devices. Public keys travel as hex text, which is trimmed of outer white space
 * before decoding.
 */
#include "core_crypto/device_pairing.h"

#include <cstdio>

#include "base/canonical.h"
#include "base/encoding.h"
#include "core_crypto/aead.h"
#include "core_crypto/kdf.h"
#include "core_crypto/nonce_prefixed.h"
#include "core_crypto/random.h"
#include "sodium_ready.h"
#include "x25519_base.h"

namespace core_crypto::device_pairing {
namespace {

static_assert(crypto_scalarmult_BYTES == kKeySize && crypto_scalarmult_SCALARBYTES == kKeySize);

// Unicode white space (the White_Space property) in UTF-8, longest forms last.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Strips both ends until a whole pass over the table changes nothing, since removing one character
// can expose another listed earlier. For a space, a tab and "ab", the first pass removes the
// space, the second the tab, and the third ends the loop. The result points into the caller's
// text.
std::string_view trim(std::string_view text) {
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    for (std::string_view ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        changed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        changed = true;
      }
    }
  }
  return text;
}

aead::AeadKey transfer_key(KeyView shared_key) {
  auto derived =
      kdf::derive_key_custom_info(shared_key, std::nullopt, base::as_bytes(kTransferInfo));
  // The derived key is wiped when this function returns, so the AEAD key needs its own copy.
  return aead::AeadKey(derived.secret().clone());
}

}  // namespace

PairingKey PairingKey::generate() {
  base::Secret<kKeySize> secret;
  random::generate_random_bytes(secret.span());
  return from_secret_bytes(secret.view());
}

// The public half is computed here from the secret, so the two cannot disagree.
PairingKey PairingKey::from_secret_bytes(KeyView secret) {
  core_crypto::detail::ensure_sodium_ready();
  PublicKeyBytes public_key;
  // Fails only for a scalar that clamps to zero, which clamping rules out.
  if (!detail::x25519_public_key(secret, public_key)) {
    base::fatal("X25519 base-point multiplication failed");
  }
  return PairingKey(base::Secret<kKeySize>(secret), public_key);
}

std::string PairingKey::public_hex() const { return to_hex(public_); }

std::optional<SharedSecret> PairingKey::shared_secret(std::string_view peer_public_hex) const {
  auto peer = unhex32(peer_public_hex);
  if (!peer) return std::nullopt;
  return shared_secret_bytes(*peer);
}

// An all-zero result comes from a small-order peer key and would be the same whatever our secret
// is, so it counts as no shared secret.
std::optional<SharedSecret> PairingKey::shared_secret_bytes(KeyView peer_public) const {
  core_crypto::detail::ensure_sodium_ready();
  SharedSecret shared;
  // libsodium answers -1 for an all-zero result; the explicit test keeps the refusal even
  // where a build would not.
  if (crypto_scalarmult(shared.data(), secret_.data(), peer_public.data()) != 0 ||
      sodium_is_zero(shared.data(), shared.size())) {
    return std::nullopt;
  }
  return shared;
}

base::Bytes seal(KeyView shared_key, base::ByteView payload) {
  return aead::seal_nonce_prefixed(transfer_key(shared_key), kPairingAad, payload,
                                   "device-transfer AEAD encrypt");
}

std::optional<base::Bytes> open(KeyView shared_key, base::ByteView sealed) {
  if (sealed.size() < aead::kNonceSize) return std::nullopt;  // no key work for a short input
  return aead::open_nonce_prefixed(transfer_key(shared_key), kPairingAad, sealed);
}

std::string sas_code(KeyView first_public, KeyView second_public, KeyView shared_secret) {
  // The smaller public key goes first, whichever side calls. If ours starts with 05 and the peer's
  // with 03, swap puts ours at offset 32 and theirs at 0; the peer passes them the other way
  // round, does not swap, and builds the same 96 bytes.
  bool swap = std::lexicographical_compare(second_public.begin(), second_public.end(),
                                           first_public.begin(), first_public.end());
  base::Secret<3 * kKeySize> input;
  auto out = input.span();
  std::copy(first_public.begin(), first_public.end(), out.begin() + (swap ? kKeySize : 0));
  std::copy(second_public.begin(), second_public.end(), out.begin() + (swap ? 0 : kKeySize));
  std::copy(shared_secret.begin(), shared_secret.end(), out.begin() + 2 * kKeySize);
  auto derived = kdf::derive_key_custom_info(input.view(), std::nullopt, base::as_bytes(kSasInfo));
  // Derived bytes 00 0F 42 47 read as 1000007, which leaves 7 and prints as "000007". The
  // remainder never exceeds six digits, so digits has room for the closing zero byte.
  uint32_t number = base::load_be32(derived.view().data()) % 1000000;
  char digits[7];
  std::snprintf(digits, sizeof digits, "%06u", number);
  return digits;
}

std::optional<std::string> sas_from_hex(KeyView own_public, std::string_view peer_public_hex,
                                        KeyView shared_secret) {
  auto peer = unhex32(peer_public_hex);
  if (!peer) return std::nullopt;
  return sas_code(own_public, *peer, shared_secret);
}

std::string to_hex(base::ByteView bytes) { return base::to_hex(bytes); }

std::optional<base::Bytes> from_hex(std::string_view text) {
  auto bytes = base::from_hex(trim(text));
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// Only the outer white space is removed; white space between digits is left for the decoder to
// judge.
std::optional<PublicKeyBytes> unhex32(std::string_view text) {
  auto bytes = base::from_hex_fixed<kKeySize>(trim(text));
  if (!bytes) return std::nullopt;
  return *bytes;
}

}  // namespace core_crypto::device_pairing
