/*
 * Keeps small rotation facts in the store: the rotation number, whether its recovery is pending,
 * whether keys were revoked, and whether a backup hint exceeds the number.
 * store_recovered_rotation writes the number and clears the pending flag, and
 * require_recovered_rotation refuses while that flag is set. A failed read counts as pending, but
 * not as revoked.
 */
#include "messenger_app/registration/rotation_flags.h"

#include <algorithm>
#include <array>

#include "messenger_app/registration/rotation_state.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "rotation_blobs.h"

namespace messenger_app::registration {

// A missing value or one that is not 4 bytes long reads as 0, so callers cannot tell it from a
// stored 0. Bytes 00 00 01 02 give 258.
uint32_t stored_be32(messenger_store::EncryptedDb& db, std::string_view key) {
  std::optional<base::Bytes> value = messenger_store::get_blob(db, key);
  if (!value || value->size() != 4) return 0;
  const base::Bytes& b = *value;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// A value longer than one byte counts as pending even if it is all zeros, while an absent or empty
// one does not. require_recovered_rotation draws the same line, and the two must stay in step.
bool rotation_recovery_pending(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  if (!value) return true;
  if (!*value) return false;
  if ((*value)->size() == 1) return (**value)[0] != 0;
  return !(*value)->empty();
}

bool rotation_keys_revoked(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::read_blob(db, kRotationKeysRevokedKey);
  if (!value || !*value || (*value)->empty()) return false;
  if ((*value)->size() == 1) return (**value)[0] != 0;
  return true;
}

// Needs a stored single 0 in the pending flag, so an absent flag gives false. With hint 5, number
// 3 and nothing acknowledged this is true; acknowledging stores 5, and it then stays false until
// the hint rises above 5.
bool rotation_number_understated(messenger_store::EncryptedDb& db) {
  auto pending = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  if (!pending || !*pending || **pending != base::Bytes{0}) return false;
  uint32_t hint = stored_be32(db, kRotationBackupHintKey);
  return hint > stored_be32(db, messenger_store::kRotationIndexKey) &&
         hint > stored_be32(db, kRotationUnderstatedSeenKey);
}

base::Result<void, std::string> require_recovered_rotation(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  if (value && (!*value || (*value)->empty() || **value == base::Bytes{0})) return base::ok();
  return base::fail(std::string(kRotationPendingRefusal));
}

base::Result<void, std::string> mark_rotation_recovery_pending(messenger_store::EncryptedDb& db) {
  return put_rotation_blob(db, kRotationRecoveryPendingKey, base::Bytes{1});
}

base::Result<uint32_t, std::string> store_recovered_rotation(messenger_store::EncryptedDb& db,
                                                             uint32_t recovered,
                                                             bool keys_revoked) {
  uint32_t stored = recovered;
  bool revoked = keys_revoked;
  if (rotation_marker(db)) {
    // A rotation under way already advanced the number; the walk may not have seen it yet.
    stored = std::max(recovered, stored_be32(db, messenger_store::kRotationIndexKey));
    revoked = false;
  }
  TRY(put_rotation_blob(db, messenger_store::kRotationIndexKey, be32_bytes(stored)));
  TRY(put_rotation_blob(db, kRotationKeysRevokedKey, base::Bytes{uint8_t(revoked ? 1 : 0)}));
  // Cleared last: if an earlier write fails, a pending flag stays set and
  // require_recovered_rotation goes on refusing.
  TRY(put_rotation_blob(db, kRotationRecoveryPendingKey, base::Bytes{0}));
  return stored;
}

base::Result<void, std::string> acknowledge_rotation_keys_revoked(
    messenger_store::EncryptedDb& db) {
  return put_rotation_blob(db, kRotationKeysRevokedKey, base::Bytes{0});
}

base::Result<void, std::string> acknowledge_rotation_number_understated(
    messenger_store::EncryptedDb& db) {
  return put_rotation_blob(db, kRotationUnderstatedSeenKey,
                           be32_bytes(stored_be32(db, kRotationBackupHintKey)));
}

}  // namespace messenger_app::registration
