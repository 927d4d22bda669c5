// The durable "handled" marker of an envelope: "ackd:" and the first 32 lower-case hex digits
// of the BLAKE3 digest of its id, value "1"; the newest 16,384 markers are kept. An envelope
// with a chat row of its id counts as handled too. Free functions on the borrowed profile
// database, on its thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kHandledPrefix = "ackd:";
inline constexpr int64_t kHandledMarkersKept = 16384;

std::string handled_marker_key(std::string_view envelope_id);

// Writes the marker of every id in order; a failed write is passed over (a later fetch of that
// envelope is then only not recognised by its marker).
void mark_handled(messenger_store::EncryptedDb& db, std::span<const std::string> envelope_ids);

// True when a chat row of the id exists or its marker is present. Store only when the chat-row
// lookup fails; a failed marker read counts as absent.
Result<bool> already_handled(messenger_store::EncryptedDb& db, std::string_view envelope_id);

}  // namespace messenger_app::messaging
