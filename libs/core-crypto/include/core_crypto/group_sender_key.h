// Sender-key chains of groups: each sending member's hash chain of message keys, the
// receivers' catch-up rule, and the sealing of one group message under one message key.
// A chain is a plain value owned by one caller at a time; the free functions are any-thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/secret.h"

namespace core_crypto::group_sender_key {

inline constexpr size_t kKeySize = 32;
// The furthest a receiver advances a chain to reach one message.
inline constexpr uint32_t kMaxCatchUp = 10000;

inline constexpr std::string_view kMessageKeyInfo = "tavrin-msg:v1:group-msg";
inline constexpr std::string_view kChainKeyInfo = "tavrin-msg:v1:group-chain";
inline constexpr std::string_view kMessageAad = "tavrin-msg:v1:group-message";

using MessageKey = base::Secret<kKeySize>;
using KeyView = std::span<const uint8_t, kKeySize>;

struct SenderChain {
  base::Secret<kKeySize> chain_key;
  uint32_t iteration = 0;  // the number of the next message key this chain gives

  // A fresh random chain key at iteration 0.
  static SenderChain generate();

  SenderChain clone() const { return {chain_key.clone(), iteration}; }

  // The sender's step: the current iteration and its key; the chain moves one step on.
  std::pair<uint32_t, MessageKey> next_message_key();

  // The key of iteration `target`, leaving the chain just after it. Nothing, and the chain
  // unchanged, when the target has passed or lies more than kMaxCatchUp ahead. Receivers call
  // open_at instead, so that only an authentic message moves their chain.
  std::optional<MessageKey> message_key_at(uint32_t target);

  // Opens a message sealed under the key of iteration `target`. The chain moves on only when
  // the message opens; a forged message or iteration leaves it as it was.
  std::optional<base::Bytes> open_at(uint32_t target, base::ByteView sealed);
};

// nonce (24) | ciphertext | tag (16).
base::Bytes seal_group(KeyView message_key, base::ByteView plaintext);
// Nothing for input shorter than a nonce, a forged message or the wrong key.
std::optional<base::Bytes> open_group(KeyView message_key, base::ByteView sealed);

}  // namespace core_crypto::group_sender_key
