/*
 * Answers questions about key rotation from flags and counters in the profile database, reading
 * them afresh on each call.
 */
#include "messenger_app/registration/rotation_flags.h"

#include "messenger_store/kv.h"

namespace messenger_app::registration {

// Decodes a big-endian number: the bytes 00 00 01 02 give 258. A missing blob or one not 4 bytes
// long gives 0, which callers cannot tell from a stored 0.
uint32_t stored_be32(messenger_store::EncryptedDb& db, std::string_view key) {
  std::optional<base::Bytes> value = messenger_store::get_blob(db, key);
  if (!value || value->size() != 4) return 0;
  const base::Bytes& b = *value;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// Leans towards pending: a failed read counts as pending, and so does a blob longer than one byte.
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

bool rotation_number_understated(messenger_store::EncryptedDb& db) {
  auto pending = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  if (!pending || !*pending || **pending != base::Bytes{0}) return false;
  uint32_t hint = stored_be32(db, kRotationBackupHintKey);
  // The hint must exceed both numbers: with index 5 and seen 7, a hint of 7 gives false and 8
  // gives true.
  return hint > stored_be32(db, kRotationIndexKey) &&
         hint > stored_be32(db, kRotationUnderstatedSeenKey);
}

base::Result<void, std::string> require_recovered_rotation(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  if (value && (!*value || (*value)->empty() || **value == base::Bytes{0})) return base::ok();
  return base::fail(std::string(kRotationPendingRefusal));
}

}  // namespace messenger_app::registration
