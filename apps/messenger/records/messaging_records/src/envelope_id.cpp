/*
 * Makes the identifiers of messages and envelopes as lowercase-length hex text, either from random
 * bytes or from a keyed hash. The keyed form is repeatable: the same key, label and parts in the
 * same order give the same id, and without the key it cannot be recomputed.
 */
#include "messenger_app/messaging/envelope_id.h"

#include <chrono>

#include "base/canonical.h"
#include "base/encoding.h"
#include "base/secret.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "messenger_store/chat_ids.h"

namespace messenger_app::messaging {

std::string hex_token(base::ByteView bytes) { return base::to_hex(bytes); }

std::string group_keys_chat(std::string_view group_id) {
  return messenger_store::chat_id_of(messenger_store::ChatKind::GroupKeys, group_id);
}

uint64_t unix_now_secs() {
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A clock before 1970 reads as 0 instead of wrapping to a huge unsigned value.
  return secs < 0 ? 0 : uint64_t(secs);
}

namespace envelope_id {

std::string new_message_id() {
  // Sixteen random bytes become 32 hex characters, the same length that the keyed ids have.
  uint8_t bytes[16];
  core_crypto::random::generate_random_bytes(bytes);
  return hex_token(bytes);
}

std::string fresh() { return new_message_id(); }

std::string keyed(std::span<const uint8_t, 32> key, std::string_view label,
                  std::span<const base::ByteView> parts) {
  blake3::Digest name_key =
      blake3::derive_key("tavrin-msg 2026-10-14 envelope-id keyed name v1", key);
  base::CanonicalWriter input;
  // Lengths go in front of the label and each part, so that the parts "ab", "c" and "a", "bc" hash
  // differently although their joined text is equal.
  input.u64(label.size()).raw(label);
  for (base::ByteView part : parts) input.u64(part.size()).raw(part);
  blake3::Digest digest = blake3::keyed_hash(name_key, input.view());
  base::wipe(name_key.data(), name_key.size());
  return hex_token(base::ByteView(digest.data(), 16));
}

std::string keyed(std::span<const uint8_t, 32> key, std::string_view label,
                  std::initializer_list<base::ByteView> parts) {
  return keyed(key, label, std::span<const base::ByteView>(parts.begin(), parts.size()));
}

}  // namespace envelope_id

}  // namespace messenger_app::messaging
