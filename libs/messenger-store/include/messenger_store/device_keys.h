// The device's own Olm identities (`crypto_identity`) and the record of the prekeys it has
// published (`crypto_prekeys`). Each call is one statement on the handle's thread, inside the
// caller's transaction when one is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// One identity of this device, stored under a label such as "primary" or "request".
struct CryptoIdentity {
  base::Bytes public_blob;
  base::SecretBytes private_blob;
  int64_t suite_id = 0;
};

// Writes or replaces the prekey `key_id`; its private part is never stored here.
Result<void> put_prekey(EncryptedDb& db, std::string_view key_id, std::string_view key_type,
                        base::ByteView public_blob, std::string_view status);

Result<std::optional<CryptoIdentity>> get_crypto_identity(EncryptedDb& db,
                                                          std::string_view device_id);
// Writes or replaces the identity of `device_id`, stamped now.
Result<void> put_crypto_identity(EncryptedDb& db, std::string_view device_id,
                                 base::ByteView public_blob, base::ByteView private_blob,
                                 int64_t suite_id);

}  // namespace messenger_store
