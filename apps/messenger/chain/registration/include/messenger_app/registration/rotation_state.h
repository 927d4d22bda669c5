// The state of an identity rotation kept in the profile database: the rotation marker and the
// stage it implies, the signed tombstone that retires the previous identity, the journals'
// reset and the prekey generation chosen for the rotation. Functions over a borrowed profile
// database; the database's thread (the messaging worker runs one rotation step at a time).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kPendingRotationKey = "reg_pending_rotation";
inline constexpr std::string_view kRotationRegTxKey = "reg_pending_rotation_reg_tx.v1";
inline constexpr std::string_view kRotationTombTxKey = "reg_pending_rotation_tomb_tx.v1";
inline constexpr std::string_view kRotationGenerationKey = "reg_pending_rotation_generation.v1";

// The old open commitment, the new rotation number and whether the new open layer is prepared.
struct RotationMarker {
  std::array<uint8_t, 32> commitment{};
  uint32_t rotation = 0;
  bool prepared = false;
  bool operator==(const RotationMarker&) const = default;
};

// The 37-byte marker, or a 36-byte one whose flag is taken as 0 exactly when the expected open
// commitment still equals its commitment. Any other value, absence or a read error: none.
std::optional<RotationMarker> rotation_marker(messenger_store::EncryptedDb& db);

// 0 no rotation; 1 new registration prepared, not confirmed; 2 confirmed, the old identity not
// yet tombstoned; 3 marked, the new open layer still to be prepared.
uint8_t rotation_stage(messenger_store::EncryptedDb& db);

// Writes a fresh marker (flag 0) after clearing the notes of any earlier rotation.
base::Result<void, std::string> store_pending_rotation(messenger_store::EncryptedDb& db,
                                                       const std::array<uint8_t, 32>& commitment,
                                                       uint32_t rotation);

// Sets the marker's prepared flag; "no rotation marker to advance" without one.
base::Result<void, std::string> advance_rotation_marker(messenger_store::EncryptedDb& db);

// Empties both journals and the rotation's prekey generation; write errors are ignored.
void clear_rotation_notes(messenger_store::EncryptedDb& db);

// The OP_RETURN hex of the signed tombstone by which the identity at `old_rotation` retires
// `target`.
base::Result<std::string, std::string> signed_tombstone_op_return_hex(
    messenger_store::EncryptedDb& db, const std::array<uint8_t, 32>& target, uint32_t old_rotation);

// The tombstone of a stage-1 rotation (for the marker's commitment, signed at its number − 1).
std::optional<std::string> in_flight_rotation_tombstone_hex(messenger_store::EncryptedDb& db);

// The prekey identity generation of the rotation under way: chosen once (current + 1) and
// kept, and "identity_generation" raised to it at most once.
base::Result<uint32_t, std::string> rotation_prekey_generation(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::registration
