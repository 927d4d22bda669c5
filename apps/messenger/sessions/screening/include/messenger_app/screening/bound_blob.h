// The bound record of an envelope: under "olm_bound_v2:" and the envelope id, the BLAKE3
// digest of the exact sealed blob that was committed under that id, so that an envelope handled
// before is acknowledged again only while the relay still holds the same blob under that id.
// The newest 16,384 records are kept. Free functions on the borrowed profile database, on its
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kBoundBlobPrefix = "olm_bound_v2:";
inline constexpr int64_t kBoundBlobsKept = 16384;

// "olm_bound_v2:" followed by the id exactly as received.
std::string bound_blob_key(std::string_view envelope_id);

// Writes the envelope's record, inside the caller's transaction when one is open; Store on a
// failed write.
Result<void> record_bound_blob(messenger_store::EncryptedDb& db,
                               const messenger_relay_protocol::Envelope& envelope);

// True only when the stored record is 32 bytes equal to the digest of the envelope's sealed
// blob; a failed read, a missing record or one of another length is no match.
bool bound_blob_matches(messenger_store::EncryptedDb& db,
                        const messenger_relay_protocol::Envelope& envelope);

}  // namespace messenger_app::messaging
