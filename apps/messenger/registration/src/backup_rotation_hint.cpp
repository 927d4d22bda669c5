/*
 * Keeps the highest backup rotation number seen in the profile database; a missing, equal or lower
 * number leaves the stored one alone.
 */
#include "messenger_app/registration/backup_rotation_hint.h"

#include <array>

#include "messenger_store/kv.h"

namespace messenger_app::registration {

messenger_store::Result<void> remember_backup_rotation_hint(messenger_store::EncryptedDb& db,
                                                            std::optional<uint32_t> rotation) {
  constexpr std::string_view kKey = "reg_rotation_backup_hint.v1";
  if (!rotation) return base::ok();
  uint32_t stored = 0;
  // A missing blob, or one that is not four bytes long, counts as 0.
  if (auto value = messenger_store::read_blob(db, kKey); value && *value && (*value)->size() == 4) {
    const base::Bytes& b = **value;
    stored = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  }
  if (stored >= *rotation) return base::ok();
  const uint32_t h = *rotation;
  // Most significant byte first, matching the read above: 258 becomes 0, 0, 1, 2.
  const std::array<uint8_t, 4> bytes = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8),
                                        uint8_t(h)};
  return messenger_store::put_blob(db, kKey, bytes);
}

}  // namespace messenger_app::registration
