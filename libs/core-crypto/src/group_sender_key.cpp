/*
 * Runs a one-way key chain that yields one message key per iteration, and seals or opens messages
 * under such keys. Each step derives the message key and the next chain key from the current chain
 * key, so a chain moves forward but not back.
 */
#include "core_crypto/group_sender_key.h"

#include "core_crypto/aead.h"
#include "core_crypto/kdf.h"
#include "core_crypto/nonce_prefixed.h"
#include "core_crypto/random.h"

namespace core_crypto::group_sender_key {
namespace {

base::Secret<kKeySize> derive(const base::Secret<kKeySize>& chain_key, std::string_view info) {
  return kdf::derive_key_custom_info(chain_key.view(), std::nullopt, base::as_bytes(info))
      .secret()
      .clone();
}

}  // namespace

SenderChain SenderChain::generate() {
  SenderChain chain;
  random::generate_random_bytes(chain.chain_key.span());
  return chain;
}

std::pair<uint32_t, MessageKey> SenderChain::next_message_key() {
  // Both derivations read the current chain key, so the message key must be taken before the chain
  // key is replaced.
  MessageKey key = derive(chain_key, kMessageKeyInfo);
  chain_key = derive(chain_key, kChainKeyInfo);
  return {iteration++, std::move(key)};
}

std::optional<MessageKey> SenderChain::message_key_at(uint32_t target) {
  // The subtraction is unsigned, so the first test must come before it. At iteration 5, target 4
  // is refused, while target 8 skips keys 5 to 7 and leaves iteration at 9.
  if (target < iteration || target - iteration > kMaxCatchUp) return std::nullopt;
  for (; iteration < target; ++iteration) chain_key = derive(chain_key, kChainKeyInfo);
  return next_message_key().second;
}

std::optional<base::Bytes> SenderChain::open_at(uint32_t target, base::ByteView sealed) {
  // Advancing a clone leaves this chain untouched when opening fails; otherwise one damaged
  // message with a high target would use up the keys before it.
  SenderChain advanced = clone();
  auto key = advanced.message_key_at(target);
  if (!key) return std::nullopt;
  auto plaintext = open_group(key->view(), sealed);
  if (plaintext) *this = std::move(advanced);
  return plaintext;
}

base::Bytes seal_group(KeyView message_key, base::ByteView plaintext) {
  return aead::seal_nonce_prefixed(aead::AeadKey(message_key), kMessageAad, plaintext,
                                   "group-message AEAD encrypt");
}

std::optional<base::Bytes> open_group(KeyView message_key, base::ByteView sealed) {
  return aead::open_nonce_prefixed(aead::AeadKey(message_key), kMessageAad, sealed);
}

}  // namespace core_crypto::group_sender_key
