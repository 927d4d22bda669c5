/*
 * Keeps the stored state of an identity rotation and derives from it the stage, the signed
 * tombstone and the prekey generation. The marker ties the old commitment to the new rotation
 * number; it is stored unprepared, then advanced once the new layer is ready. The stage is not
 * stored but worked out on each call from the marker, the Open registration row and the expected
 * commitment, so a change to one of these can move it. Storing a new marker also clears the notes
 * of the rotation before.
 */
#include "messenger_app/registration/rotation_state.h"

#include <algorithm>

#include "base/encoding.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_registration/record.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "rotation_blobs.h"

namespace messenger_app::registration {
namespace {

uint32_t read_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The four-iterator comparison also checks the length, so a stored value that is not 32 bytes
// never matches. A failed read or an absent value counts as no match.
bool expected_commitment_is(messenger_store::EncryptedDb& db,
                            const std::array<uint8_t, 32>& commitment) {
  auto expected = messenger_store::read_blob(db, messenger_store::kExpectedOpenCommitmentKey);
  return expected && *expected &&
         std::equal((*expected)->begin(), (*expected)->end(), commitment.begin(), commitment.end());
}

}  // namespace

// Layout: 32 bytes of old commitment, 4 bytes of big-endian rotation number and, in the 37-byte
// form, one byte that is 0 or 1 for prepared. Other sizes or flag values read as no marker.
std::optional<RotationMarker> rotation_marker(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::read_blob(db, kPendingRotationKey);
  if (!value || !*value) return std::nullopt;
  const base::Bytes& bytes = **value;
  if (bytes.size() != 36 && bytes.size() != 37) return std::nullopt;
  RotationMarker marker;
  std::copy_n(bytes.begin(), 32, marker.commitment.begin());
  marker.rotation = read_be32(bytes.data() + 32);
  if (bytes.size() == 37) {
    if (bytes[36] > 1) return std::nullopt;
    marker.prepared = bytes[36] == 1;
  } else {
    // The 36-byte form has no flag, so it is inferred: while the expected commitment is still the
    // old one, the new layer has not been prepared.
    marker.prepared = !expected_commitment_is(db, marker.commitment);
  }
  return marker;
}

// Stages: 0 without a marker; 3 when preparation has to be run or repeated; 1 when prepared but
// the Open row is not registered; 2 when that row is registered and the expected commitment has
// moved away from the old one.
uint8_t rotation_stage(messenger_store::EncryptedDb& db) {
  const auto marker = rotation_marker(db);
  if (!marker) return 0;
  if (!marker->prepared) return 3;
  auto row = messenger_store::load_registration(db, messenger_registration::Layer::Open);
  if (!row || !*row ||
      !std::holds_alternative<messenger_registration::RegistrationStatus::Registered>(
          (*row)->status.value))
    return 1;
  // A registered row beside the old expected commitment still describes the old identity, so
  // preparation is due again in spite of the flag.
  return expected_commitment_is(db, marker->commitment) ? 3 : 2;
}

base::Result<void, std::string> store_pending_rotation(messenger_store::EncryptedDb& db,
                                                       const std::array<uint8_t, 32>& commitment,
                                                       uint32_t rotation) {
  // The notes go first, since a prekey generation left from an earlier rotation would otherwise be
  // taken as the choice for this one.
  clear_rotation_notes(db);
  base::Bytes value(commitment.begin(), commitment.end());
  base::append(value, be32_bytes(rotation));
  value.push_back(0);
  return put_rotation_blob(db, kPendingRotationKey, value);
}

base::Result<void, std::string> advance_rotation_marker(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::read_blob(db, kPendingRotationKey);
  if (!value) return base::fail(messenger_store::debug(value.error()));
  if (!*value || (*value)->size() < 36)
    return base::fail(std::string("no rotation marker to advance"));
  // Only the first 36 bytes are carried over, so both marker forms end as 37 bytes with the flag
  // at 1, and advancing twice gives the same value.
  base::Bytes marker((*value)->begin(), (*value)->begin() + 36);
  marker.push_back(1);
  return put_rotation_blob(db, kPendingRotationKey, marker);
}

void clear_rotation_notes(messenger_store::EncryptedDb& db) {
  // Notes are emptied, not deleted. The generation reader accepts exactly 4 bytes, so an empty
  // note reads as no choice made.
  for (auto key : {kRotationRegTxKey, kRotationTombTxKey, kRotationGenerationKey})
    (void)messenger_store::put_blob(db, key, {});
}

base::Result<std::string, std::string> signed_tombstone_op_return_hex(
    messenger_store::EncryptedDb& db, const std::array<uint8_t, 32>& target,
    uint32_t old_rotation) {
  {
    // This read only establishes that an identity seed is stored; its bytes are wiped at once and
    // the key below comes from the identity root.
    auto seed = messenger_store::read_blob(db, messenger_store::kIdentitySeedKey);
    if (!seed) return base::fail(messenger_store::debug(seed.error()));
    if (!*seed) return base::fail(std::string("no identity seed"));
    base::wipe((*seed)->data(), (*seed)->size());
  }
  IdentityRoot root = TRY(identity_root(db));
  auto scalar = root.scalar(current_compartment(db), old_rotation);
  if (!scalar) return base::fail(compartment::display(scalar.error()));
  const auto old_identity = core_crypto::signatures::KeyPair::from_bytes(scalar->view());
  const auto script = messenger_registration::record::signed_tombstone_script(old_identity, target);
  // OP_RETURN, PUSHDATA1, the length 135 and the record.
  if (script.size() != 3 + 135)
    return base::fail(std::string("failed to build signed tombstone record"));
  return base::to_hex(script);
}

// Gives a tombstone only in stage 1, and turns signing errors into no value. For a marker with
// rotation 5 the signer is identity 4.
std::optional<std::string> in_flight_rotation_tombstone_hex(messenger_store::EncryptedDb& db) {
  if (rotation_stage(db) != 1) return std::nullopt;
  const auto marker = rotation_marker(db);
  if (!marker) return std::nullopt;
  auto hex = signed_tombstone_op_return_hex(db, marker->commitment,
                                            marker->rotation == 0 ? 0 : marker->rotation - 1);
  if (!hex) return std::nullopt;
  return std::move(hex).value();
}

// Picks the generation once per rotation and notes it, so repeated calls agree. With 7 stored, the
// first call notes 8 and raises the stored value to 8; the next call reads the note and writes
// nothing.
base::Result<uint32_t, std::string> rotation_prekey_generation(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> current_bytes =
      messenger_store::get_blob(db, messenger_store::kIdentityGenerationKey);
  uint32_t current = 0;
  if (current_bytes && current_bytes->size() == 4) {
    const auto& b = *current_bytes;
    // The identity generation is little-endian while the rotation's own note is big-endian: 258 is
    // 02 01 00 00 here and 00 00 01 02 in the note. Mixing them up would give a huge number.
    current = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  uint32_t generation = 0;
  std::optional<base::Bytes> chosen = messenger_store::get_blob(db, kRotationGenerationKey);
  if (chosen && chosen->size() == 4) {
    generation = read_be32(chosen->data());
  } else {
    generation = current == UINT32_MAX ? current : current + 1;
    // The note is written before the identity generation. After a stop between the two writes the
    // next call reuses the note and completes the second one.
    TRY(put_rotation_blob(db, kRotationGenerationKey, be32_bytes(generation)));
  }
  // The stored generation is only ever raised; one already at or past the noted value is left
  // alone.
  if (current < generation) {
    const std::array<uint8_t, 4> le = {uint8_t(generation), uint8_t(generation >> 8),
                                       uint8_t(generation >> 16), uint8_t(generation >> 24)};
    auto written = messenger_store::put_blob(db, messenger_store::kIdentityGenerationKey, le);
    if (!written) return base::fail(messenger_store::debug(written.error()));
  }
  return generation;
}

}  // namespace messenger_app::registration
