// The identity-rotation marks a profile database carries, read and written as the session
// backend, the recovery walk and the worker need them: a pending recovery of the rotation
// number, revoked identity keys and a rotation number that a restored backup says is
// understated, with their acknowledgements. Functions over a borrowed database; the database's
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kRotationRecoveryPendingKey = "reg_rotation_recovery_pending.v1";
inline constexpr std::string_view kRotationKeysRevokedKey = "reg_rotation_keys_revoked.v1";
inline constexpr std::string_view kRotationBackupHintKey = "reg_rotation_backup_hint.v1";
inline constexpr std::string_view kRotationUnderstatedSeenKey = "reg_rotation_understated_seen.v1";
inline constexpr std::string_view kRotationPendingRefusal = "identity-rotation-pending";

// A stored 4-byte big-endian number; 0 when absent, unreadable or of another length.
uint32_t stored_be32(messenger_store::EncryptedDb& db, std::string_view key);

// Absent: false; one byte: whether it is non-zero; another length: whether it is non-empty; a
// read error: true.
bool rotation_recovery_pending(messenger_store::EncryptedDb& db);
// Absent, empty or a read error: false; one byte: whether it is non-zero; longer: true.
bool rotation_keys_revoked(messenger_store::EncryptedDb& db);
// True only when the recovery mark is exactly one zero byte and the backup hint is above both
// the rotation index and the number the user last acknowledged.
bool rotation_number_understated(messenger_store::EncryptedDb& db);
// Refuses with "identity-rotation-pending" unless the recovery mark is absent, empty or the
// byte 0 (a read error refuses).
base::Result<void, std::string> require_recovered_rotation(messenger_store::EncryptedDb& db);

// Writes the recovery mark 1: the rotation number must be recovered from the chain first.
base::Result<void, std::string> mark_rotation_recovery_pending(messenger_store::EncryptedDb& db);

// Stores the recovered rotation number (never below the current one while a rotation is marked,
// and then with the revoked note 0), the revoked note and the recovery mark 0, in that order;
// the number stored. The first failing write stops; earlier writes stay.
base::Result<uint32_t, std::string> store_recovered_rotation(messenger_store::EncryptedDb& db,
                                                             uint32_t recovered, bool keys_revoked);

base::Result<void, std::string> acknowledge_rotation_keys_revoked(messenger_store::EncryptedDb& db);
// Copies the backup hint (0 when absent) into the acknowledged value; the hint stays.
base::Result<void, std::string> acknowledge_rotation_number_understated(
    messenger_store::EncryptedDb& db);

}  // namespace messenger_app::registration
