// The name of a delivery receipt's envelope: keyed by a key that only the profile's history key
// gives, so the same message id always gets the same 32-hex name (every retry is recognisably
// the same envelope to the relays) while nobody else can tie the name to the id. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core_crypto/kdf.h"
#include "messenger_app/messaging/history.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kAckEnvelopeNameInfo = "tavrin-msg:v1:ack-envelope-name";

// HKDF-SHA256 of the history key, no salt, info "tavrin-msg:v1:ack-envelope-name"; wiped when
// dropped.
core_crypto::kdf::DerivedKey ack_envelope_name_key(const HistoryKey& history_key);

// Lower-case hex of the first 16 bytes of keyed BLAKE3 (key `name_key`) over "ack:" and the id.
std::string receipt_envelope_name(const core_crypto::kdf::DerivedKey& name_key,
                                  std::string_view message_id);

}  // namespace messenger_app::messaging
