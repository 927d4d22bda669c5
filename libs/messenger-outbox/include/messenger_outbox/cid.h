// Content ids of outgoing letters and the blinded ids that the outbox journal stores in place of
// conversation and relay identities. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"

namespace messenger_outbox {

// The lower-case hex of a 32-byte keyed hash (64 characters). Callers compute the keyed BLAKE3
// hash with the profile's blinding key over the conversation reference or the relay key.
class OpaqueId {
 public:
  static OpaqueId from_keyed_blinding(std::span<const uint8_t, 32> hash);

  const std::string& text() const { return text_; }

 private:
  explicit OpaqueId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A letter to enqueue; every field enters its content id, in this order.
struct MessageInput {
  std::string conversation_id;  // an OpaqueId's text
  std::string secondary_id;     // empty for the present callers
  uint64_t counter = 0;         // 0 for the present callers
  std::array<uint8_t, 16> extra{};
  base::Bytes body;
};

// BLAKE3 over "tavrin-outbox-cid-v1" 0x00, each text followed by 0x00, the counter (u64 BE),
// the 16 extra bytes, and the body behind its u64 BE length; as 64 lower-case hex characters.
std::string compute_cid(const MessageInput& letter);

}  // namespace messenger_outbox
