/*
 * Derives a naming key from the history key, then hashes a fixed prefix and the message id under
 * it to get the envelope's name.
 */
#include "messenger_app/recipient_acks/receipt_name.h"

#include <array>

#include "blake3/blake3.h"
#include "messenger_app/messaging/envelope_id.h"

namespace messenger_app::messaging {

core_crypto::kdf::DerivedKey ack_envelope_name_key(const HistoryKey& history_key) {
  return core_crypto::kdf::derive_key_custom_info(history_key.view(), std::nullopt,
                                                  base::as_bytes(kAckEnvelopeNameInfo));
}

std::string receipt_envelope_name(const core_crypto::kdf::DerivedKey& name_key,
                                  std::string_view message_id) {
  // The output fills this array, and two hex digits per byte make the 32 characters of the name.
  std::array<uint8_t, 16> name{};
  blake3::Hasher::new_keyed(name_key.view())
      .update(base::as_bytes(std::string_view("ack:")))
      .update(base::as_bytes(message_id))
      .finalize_xof(name);
  return hex_token(name);
}

}  // namespace messenger_app::messaging
