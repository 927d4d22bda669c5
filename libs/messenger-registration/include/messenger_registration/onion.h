// The onion layer format shared by senders and relays: padding of payloads to size buckets,
// sealing one layer per hop, wrapping a route with the reply keys kept, and opening the layered
// reply. Pure functions apart from the random source; any thread. Secrets are wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "core_crypto/aead.h"

namespace messenger_registration::onion {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTagSize = 16;
// Ephemeral public key and nonce in front of a layer's ciphertext.
inline constexpr size_t kLayerHeaderSize = kKeySize + kNonceSize;
// Kind byte and the big-endian length of the next-hop address.
inline constexpr size_t kLayerPlainHeaderSize = 5;
inline constexpr size_t kMaxHops = 3;

inline constexpr std::string_view kLayerInfo = "tavrin-msg:v1:onion-layer";
inline constexpr std::string_view kLayerAad = "tavrin-onion-v1";
inline constexpr std::string_view kReplyInfo = "tavrin-msg:v1:onion-reply-layer";
inline constexpr std::string_view kReplyAad = "tavrin-onion-reply-v1";

inline constexpr uint8_t kKindFinal = 0;
inline constexpr uint8_t kKindForward = 1;

using KeyView = std::span<const uint8_t, kKeySize>;
// A hop's raw X25519 shared secret; its reply key is derived from it.
using HopSecret = base::Secret<kKeySize>;

// One relay of a route: its base URL as the caller reaches it, and its onion public key.
struct OnionHop {
  std::string base;
  std::array<uint8_t, kKeySize> onion_pubkey{};
};

// The bucket that holds a payload of `length` bytes and its 4-byte length prefix: 256, 1024,
// 4096, 16384, 65536, beyond that the next multiple of 65536.
uint64_t padded_size(uint64_t length);
// BE32 length | payload | zero bytes up to padded_size(length).
base::Bytes pad_payload(base::ByteView payload);
// The payload a padded frame announces; the bytes behind it are not looked at. Nothing when
// the frame is shorter than its length prefix or than the length it announces.
std::optional<base::Bytes> unpad_payload(base::ByteView padded);

// The layer and reply keys of a hop (HKDF-SHA256 without salt over the shared secret).
core_crypto::aead::AeadKey layer_key(KeyView shared_secret);
core_crypto::aead::AeadKey reply_key(KeyView shared_secret);

struct SealedLayer {
  base::Bytes layer;
  HopSecret shared_secret;
};

// One layer for the hop holding `onion_pubkey`: a final layer when `next` is empty, else a
// forward layer naming `next`. Nothing when the key gives a non-contributory shared secret.
std::optional<SealedLayer> seal_layer_keep(KeyView onion_pubkey, base::ByteView next,
                                           base::ByteView inner);

// A reply layer: nonce | sealed pad_payload(inner) under the hop's reply key.
base::Result<base::Bytes, core_crypto::aead::AeadError> seal_reply_layer(KeyView shared_secret,
                                                                         base::ByteView inner);

struct WrappedPacket {
  std::string first_base;  // where to send the packet
  base::Bytes packet;      // the first hop's layer
};

struct WrappedWithReply {
  std::string first_base;
  base::Bytes packet;
  std::vector<HopSecret> reply_keys;  // one per hop, first hop first
};

// Nothing for a route of 0 or more than kMaxHops hops or a hop key that gives a
// non-contributory shared secret; never a partial packet.
std::optional<WrappedWithReply> wrap_with_reply(const std::vector<OnionHop>& route,
                                                base::ByteView payload);
// As wrap_with_reply, for requests whose answer is not read through the reply path.
std::optional<WrappedPacket> wrap(const std::vector<OnionHop>& route, base::ByteView payload);

// Removes one reply layer per key, first hop first; nothing for no keys, a short or altered
// layer, keys in the wrong order, or a padded frame that announces more than it holds.
std::optional<base::Bytes> open_reply(const std::vector<HopSecret>& reply_keys,
                                      base::ByteView reply);

}  // namespace messenger_registration::onion
