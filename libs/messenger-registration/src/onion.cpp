/*
 * Builds onion packets for a route of hops and opens the layered replies. The payload is padded
 * once and then sealed from the last hop back to the first, each layer under a key derived from a
 * fresh ephemeral secret and that hop's public key. The shared secrets are kept in route order,
 * because the same secrets, with a different derivation label, open the reply layers. The
 * functions in detail take secret and nonce from the caller; the public ones draw them at random.
 */
#include "messenger_registration/onion.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/canonical.h"
#include "core_crypto/device_pairing.h"
#include "core_crypto/kdf.h"
#include "core_crypto/random.h"
#include "onion_frame.h"

namespace messenger_registration::onion {
namespace {

namespace aead = core_crypto::aead;
using core_crypto::device_pairing::PairingKey;

// Must stay in ascending order, since padded_size takes the first bucket that fits.
constexpr std::array<uint64_t, 5> kBuckets = {256, 1024, 4096, 16384, 65536};
constexpr uint64_t kLargeStep = 65536;

aead::AeadKey derive(KeyView shared_secret, std::string_view info) {
  auto derived =
      core_crypto::kdf::derive_key_custom_info(shared_secret, std::nullopt, base::as_bytes(info));
  return aead::AeadKey(derived.secret().clone());
}

std::array<uint8_t, kNonceSize> fresh_nonce() { return core_crypto::random::generate_nonce(); }

}  // namespace

uint64_t padded_size(uint64_t length) {
  // The 4 bytes are the length prefix, so a 252-byte payload fills the 256 bucket and a 253-byte
  // one moves to 1024. Past the last bucket sizes round up to whole steps: 65533 bytes become
  // 131072.
  uint64_t framed = length + 4;
  for (uint64_t bucket : kBuckets)
    if (framed <= bucket) return bucket;
  return (framed + kLargeStep - 1) / kLargeStep * kLargeStep;
}

base::Bytes pad_payload(base::ByteView payload) {
  if (payload.size() > std::numeric_limits<uint32_t>::max())
    base::fatal("onion: payload beyond a 32-bit length");
  base::Bytes out(padded_size(payload.size()), 0);
  base::store_be32(out.data(), uint32_t(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

std::optional<base::Bytes> unpad_payload(base::ByteView padded) {
  if (padded.size() < 4) return std::nullopt;
  uint64_t length = base::load_be32(padded.data());
  // The size check above keeps this subtraction from wrapping. Bytes after the stated length are
  // padding and are dropped; a length of zero gives an empty payload, not a failure.
  if (padded.size() - 4 < length) return std::nullopt;
  auto body = padded.subspan(4, length);
  return base::Bytes(body.begin(), body.end());
}

aead::AeadKey layer_key(KeyView shared_secret) { return derive(shared_secret, kLayerInfo); }
aead::AeadKey reply_key(KeyView shared_secret) { return derive(shared_secret, kReplyInfo); }

namespace detail {

// The plaintext is a kind byte, the length of next in big-endian, next and then inner; an empty
// next marks the final hop. The layer starts with the ephemeral public key and the nonce, which
// the hop needs to derive the key and decrypt. The same secret and nonce must not be used twice
// for one hop, because that repeats a nonce under one AEAD key.
std::optional<SealedLayer> seal_layer_with(KeyView ephemeral_secret, NonceView nonce,
                                           KeyView onion_pubkey, base::ByteView next,
                                           base::ByteView inner) {
  if (next.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  auto ephemeral = PairingKey::from_secret_bytes(ephemeral_secret);
  auto shared = ephemeral.shared_secret_bytes(onion_pubkey);
  if (!shared) return std::nullopt;
  base::Bytes plain(kLayerPlainHeaderSize + next.size() + inner.size());
  plain[0] = next.empty() ? kKindFinal : kKindForward;
  base::store_be32(plain.data() + 1, uint32_t(next.size()));
  auto at = std::copy(next.begin(), next.end(), plain.begin() + kLayerPlainHeaderSize);
  std::copy(inner.begin(), inner.end(), at);
  auto sealed = aead::encrypt(layer_key(shared->view()), nonce, base::as_bytes(kLayerAad), plain);
  if (!sealed) return std::nullopt;
  base::Bytes layer;
  layer.reserve(kLayerHeaderSize + sealed->size());
  base::append(layer, ephemeral.public_bytes());
  base::append(layer, nonce);
  base::append(layer, *sealed);
  return SealedLayer{std::move(layer), std::move(*shared)};
}

base::Result<base::Bytes, aead::AeadError> seal_reply_with(KeyView shared_secret, NonceView nonce,
                                                           base::ByteView inner) {
  // Padding happens inside each reply layer, so open_reply has to unpad after each decryption.
  auto sealed = TRY(aead::encrypt(reply_key(shared_secret), nonce, base::as_bytes(kReplyAad),
                                  pad_payload(inner)));
  base::Bytes out;
  out.reserve(kNonceSize + sealed.size());
  base::append(out, nonce);
  base::append(out, sealed);
  return out;
}

}  // namespace detail

std::optional<SealedLayer> seal_layer_keep(KeyView onion_pubkey, base::ByteView next,
                                           base::ByteView inner) {
  auto ephemeral = PairingKey::generate();
  return detail::seal_layer_with(ephemeral.secret().view(), fresh_nonce(), onion_pubkey, next,
                                 inner);
}

base::Result<base::Bytes, aead::AeadError> seal_reply_layer(KeyView shared_secret,
                                                            base::ByteView inner) {
  return detail::seal_reply_with(shared_secret, fresh_nonce(), inner);
}

std::optional<WrappedWithReply> wrap_with_reply(const std::vector<OnionHop>& route,
                                                base::ByteView payload) {
  if (route.empty() || route.size() > kMaxHops) return std::nullopt;
  std::vector<HopSecret> secrets(route.size());
  base::Bytes layer = pad_payload(payload);
  std::string_view next;
  // For a route A, B, C, the layer for C has an empty next, B's names C and A's names B. The
  // caller sends the result to A's base. Here next is a view into the route, which stays unchanged
  // during the loop.
  for (size_t i = route.size(); i-- > 0;) {
    auto sealed = seal_layer_keep(route[i].onion_pubkey, base::as_bytes(next), layer);
    if (!sealed) return std::nullopt;
    layer = std::move(sealed->layer);
    secrets[i] = std::move(sealed->shared_secret);
    next = route[i].base;
  }
  return WrappedWithReply{route.front().base, std::move(layer), std::move(secrets)};
}

// The shared secrets are dropped here, so a caller that expects a reply must use wrap_with_reply
// instead.
std::optional<WrappedPacket> wrap(const std::vector<OnionHop>& route, base::ByteView payload) {
  auto wrapped = wrap_with_reply(route, payload);
  if (!wrapped) return std::nullopt;
  return WrappedPacket{std::move(wrapped->first_base), std::move(wrapped->packet)};
}

std::optional<base::Bytes> open_reply(const std::vector<HopSecret>& reply_keys,
                                      base::ByteView reply) {
  if (reply_keys.empty()) return std::nullopt;
  base::Bytes current(reply.begin(), reply.end());
  // Keys go in route order: the first hop's layer is the outermost. One wrong key, short layer or
  // bad length fails the whole reply.
  for (const auto& secret : reply_keys) {
    if (current.size() < kNonceSize) return std::nullopt;
    base::ByteView bytes = current;
    auto padded = aead::decrypt(reply_key(secret.view()), bytes.first(kNonceSize),
                                base::as_bytes(kReplyAad), bytes.subspan(kNonceSize));
    if (!padded) return std::nullopt;
    auto inner = unpad_payload(*padded);
    if (!inner) return std::nullopt;
    // Replaced only now, because bytes is a view into current and the decryption above reads from
    // it.
    current = std::move(*inner);
  }
  return current;
}

}  // namespace messenger_registration::onion
