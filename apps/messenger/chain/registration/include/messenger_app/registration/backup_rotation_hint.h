// The highest rotation number that an imported backup carried ("reg_rotation_backup_hint.v1"),
// kept so that a restored profile can tell that its rotation number may be understated.
// Free function on a borrowed profile database; the database's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Raises the stored hint (4 bytes big-endian; absent, unreadable or of another length counts
// as 0) to `rotation`; never lowers it, and does nothing without a number. The store error of
// the write.
messenger_store::Result<void> remember_backup_rotation_hint(messenger_store::EncryptedDb& db,
                                                            std::optional<uint32_t> rotation);

}  // namespace messenger_app::registration
