/*
 * Stores the highest rotation number hinted so far as four big-endian bytes, and never lowers it.
 */
#include "messenger_app/registration/backup_rotation_hint.h"

#include <array>

#include "messenger_app/registration/rotation_flags.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

messenger_store::Result<void> remember_backup_rotation_hint(messenger_store::EncryptedDb& db,
                                                            std::optional<uint32_t> rotation) {
  if (!rotation) return base::ok();
  // With 5 stored, a hint of 3 or 5 writes nothing, while 6 is written as 00 00 00 06.
  if (stored_be32(db, kRotationBackupHintKey) >= *rotation) return base::ok();
  const uint32_t h = *rotation;
  const std::array<uint8_t, 4> bytes = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8),
                                        uint8_t(h)};
  return messenger_store::put_blob(db, kRotationBackupHintKey, bytes);
}

}  // namespace messenger_app::registration
