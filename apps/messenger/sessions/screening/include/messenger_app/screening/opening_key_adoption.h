// Adoption of the opening-key field that a contact puts in its padded frames: when the field
// verifies against the contact's pinned identity, the contact's envelope-wrap key is stored so
// that later sends to it can be wrapped, and a pin that still lacks its Ed25519 key gets the
// field's. Runs on the borrowed profile database's thread, inside the caller's transaction.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// `frame` is the whole decrypted padded frame (before its bound id is stripped) and
// `expected_curve25519_b64` the identity key the sender must have. True when a wrap key was
// stored; false when the frame has no field, the field is malformed, unsigned or signed by
// another identity, or the contact's pin does not name the expected key. Store on a failed
// read or write.
Result<bool> adopt_opening_key(messenger_store::EncryptedDb& db, std::string_view contact_id,
                               base::ByteView frame, std::string_view expected_curve25519_b64);

}  // namespace messenger_app::messaging
