// The identity keys that a pinned identity blob names. A pin is the JSON of an
// IdentityPublicKey or a published prekey header, whichever card or bundle it came from. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"

namespace messenger_crypto {

// The non-empty `curve25519_b64` of the blob read as IdentityPublicKey JSON, else of the blob
// read as a published prekey header; nothing otherwise.
std::optional<std::string> pinned_curve_from_blob(base::ByteView blob);

// The non-empty `ed25519_b64` of the blob read as IdentityPublicKey JSON; the header form is
// tried only when the blob is no such JSON.
std::optional<std::string> pinned_ed25519_from_blob(base::ByteView blob);

}  // namespace messenger_crypto
