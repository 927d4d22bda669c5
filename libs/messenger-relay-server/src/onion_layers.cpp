/*
 * Opens one layer of an onion packet with the relay's key and tells whether it is to be passed on
 * or ends here. peel_keep_secret also hands back the secret shared with the layer's sender, which
 * seal_reply later needs to seal an answer; peel is for one-way packets and drops it.
 */
#include "messenger_relay_server/onion_layers.h"

#include "base/canonical.h"

namespace messenger_relay_server {

namespace onion = messenger_registration::onion;

// The packet starts with the sender's public key and the nonce, and the ciphertext follows the
// layer header. The plaintext holds a kind byte, a four-byte big-endian length, a field of that
// length and the rest. Every failure gives nullopt, with no hint of which step failed.
std::optional<PeeledWithSecret> peel_keep_secret(
    const core_crypto::device_pairing::PairingKey& onion_key, base::ByteView packet) {
  if (packet.size() < onion::kLayerHeaderSize) return std::nullopt;
  auto shared = onion_key.shared_secret_bytes(packet.first<onion::kKeySize>());
  if (!shared) return std::nullopt;
  auto plain = core_crypto::aead::decrypt(
      onion::layer_key(shared->view()), packet.subspan(onion::kKeySize, onion::kNonceSize),
      base::as_bytes(onion::kLayerAad), packet.subspan(onion::kLayerHeaderSize));
  if (!plain || plain->size() < onion::kLayerPlainHeaderSize) return std::nullopt;
  uint8_t kind = (*plain)[0];
  uint64_t length = base::load_be32(plain->data() + 1);
  // The size check above keeps this subtraction from wrapping. With 10 bytes after the header, a
  // length of 11 is refused here, before subspan could reach past the end.
  if (plain->size() - onion::kLayerPlainHeaderSize < length) return std::nullopt;
  base::ByteView field = base::ByteView(*plain).subspan(onion::kLayerPlainHeaderSize, length);
  base::ByteView rest = base::ByteView(*plain).subspan(onion::kLayerPlainHeaderSize + length);
  // A forward must name a next hop and a final layer must not; any other pairing of kind and
  // length falls through to nullopt.
  if (kind == onion::kKindForward && length >= 1) {
    return PeeledWithSecret{PeeledForward{base::Bytes(field.begin(), field.end()),
                                          base::Bytes(rest.begin(), rest.end())},
                            std::move(*shared)};
  }
  if (kind == onion::kKindFinal && length == 0) {
    auto payload = unpad_payload(rest);
    if (!payload) return std::nullopt;
    return PeeledWithSecret{PeeledTerminal{std::move(*payload)}, std::move(*shared)};
  }
  return std::nullopt;
}

std::optional<Peeled> peel(const core_crypto::device_pairing::PairingKey& onion_key,
                           base::ByteView packet) {
  auto peeled = peel_keep_secret(onion_key, packet);
  if (!peeled) return std::nullopt;
  return std::move(peeled->peeled);
}

base::Result<base::Bytes, core_crypto::aead::AeadError> seal_reply(const ReplySecret& reply_secret,
                                                                   base::ByteView plaintext) {
  return onion::seal_reply_layer(reply_secret.view(), plaintext);
}

}  // namespace messenger_relay_server
