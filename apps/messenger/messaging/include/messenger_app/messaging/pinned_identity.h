// The Curve25519 key that a contact's stored identity blob pins, and whether two blobs pin the
// same identity. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"

namespace messenger_app::messaging {

// The non-empty `curve25519_b64` of the blob read as IdentityPublicKey JSON, else of the blob
// read as a published prekey header; nothing otherwise.
std::optional<std::string> pinned_curve_from_blob(base::ByteView blob);

// Byte-equal blobs, or two blobs that both pin the same Curve25519 key text.
bool same_pinned_identity(base::ByteView a, base::ByteView b);

}  // namespace messenger_app::messaging
