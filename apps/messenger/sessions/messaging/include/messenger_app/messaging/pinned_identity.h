// The identity keys that a contact's stored identity blob pins, the own identity key of the
// published prekey header, and whether two blobs pin the same identity. A pin is either the
// JSON of an IdentityPublicKey or a published prekey header. The blob readers are pure; the
// others read the borrowed profile database on its thread. No reader reports a failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/pinned_identity_blob.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

using IdentityKeyBytes = std::array<uint8_t, 32>;

using messenger_crypto::pinned_curve_from_blob;
using messenger_crypto::pinned_ed25519_from_blob;

// The contact's pinned Curve25519 key text; nothing without a row or a readable pin. Store on
// a failed read.
Result<std::optional<std::string>> pinned_curve(messenger_store::EncryptedDb& db,
                                                std::string_view contact_id);

// The contact's pinned Curve25519 key, decoded from unpadded base64, else from canonically
// padded base64, when that gives exactly 32 bytes.
std::optional<IdentityKeyBytes> pinned_identity_pub_bytes(messenger_store::EncryptedDb& db,
                                                          std::string_view contact_id);

// The own Curve25519 identity key of the stored header "my_prekey_publication", decoded the
// same way.
std::optional<IdentityKeyBytes> my_identity_pub_bytes(messenger_store::EncryptedDb& db);

// Byte-equal blobs, or two blobs that both pin the same Curve25519 key text.
bool same_pinned_identity(base::ByteView a, base::ByteView b);

}  // namespace messenger_app::messaging
