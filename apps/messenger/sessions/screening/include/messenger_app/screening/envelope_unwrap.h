// The envelope wrap of a fetched sealed blob removed with one of this identity's own
// envelope-wrap secrets, the "primary" one first, then the "request" one. Reads the borrowed
// profile database on its thread.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The inner bytes of a blob wrapped to either own envelope key; nothing otherwise. A secret
// that cannot be read or is not exactly 32 bytes long is passed over, and the answer does not
// say which key opened the blob.
std::optional<base::Bytes> unwrap_own(messenger_store::EncryptedDb& db,
                                      base::ByteView sealed_blob);

}  // namespace messenger_app::messaging
