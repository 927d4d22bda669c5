/*
 * Prepares the change of the Open identity to its next rotation number and returns two things: the
 * handoff for the new registration and a tombstone for the old commitment, signed by the old
 * identity. Progress is kept in a stored marker, so a call that follows an interrupted one picks
 * up at the recorded stage instead of taking another number. Checks that can refuse come first,
 * then the marker is written, and only then are the rotation index and the registration row
 * changed.
 */
#include "messenger_app/registration/rotation_prepare.h"

#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"

namespace messenger_app::registration {
namespace {

uint32_t previous(uint32_t rotation) { return rotation == 0 ? 0 : rotation - 1; }

// The rotation number after the stored one; refused at the end of the range.
base::Result<uint32_t, std::string> next_rotation(messenger_store::EncryptedDb& db) {
  // With 4 stored, the next number is 5; at UINT32_MAX the sum would wrap to 0 and lead back to
  // the first identity.
  const uint32_t current = rotation_index(db);  // 0 unless exactly 4 bytes are stored
  if (current == UINT32_MAX) return base::fail(std::string("identity rotation index exhausted"));
  return current + 1;
}

}  // namespace

base::Result<RotationPreparation, std::string> prepare_rotation(messenger_store::EncryptedDb& db,
                                                                OpenLayerPreparer& service,
                                                                std::string_view network_label) {
  // A rotation number still to be recovered from the chain must not be raised past.
  auto pending = messenger_store::read_blob(db, kRotationRecoveryPendingKey);
  // A failed read refuses just like a set flag. An absent or empty value, or the single byte 0,
  // lets the call go on; a lone 1 or two bytes of any value do not.
  if (!pending || (*pending && (*pending)->size() > 1) ||
      (*pending && (*pending)->size() == 1 && (**pending)[0] != 0))
    return base::fail(std::string(kRotationPendingRefusal));

  // A started rotation keeps the number in its marker. The index may already have been raised to
  // it, so counting on from the index would skip an identity.
  const auto marker = rotation_marker(db);
  const uint32_t target = marker ? marker->rotation : TRY(next_rotation(db));

  {
    // Deriving the target scalar before any write means a number that cannot be derived leaves the
    // stored state as it was.
    IdentityRoot root = TRY(identity_root(db));
    auto scalar = root.scalar(current_compartment(db), target);
    if (!scalar) return base::fail(compartment::display(scalar.error()));
    (void)core_crypto::signatures::KeyPair::from_bytes(scalar->view());
  }

  const auto current = rotation_marker(db);
  switch (rotation_stage(db)) {
    // The new layer is already prepared but not registered, so its handoff is rebuilt, not
    // prepared anew, and the tombstone is signed again with the previous number's key.
    case 1: {
      auto handoff = TRY(service.rebuild_open_handoff(db, network_label));
      auto tombstone =
          TRY(signed_tombstone_op_return_hex(db, current->commitment, previous(current->rotation)));
      return RotationPreparation{std::move(handoff), std::move(tombstone)};
    }
    case 2:
      return base::fail(std::string(kRotationStageTwoRefusal));
    // The marker is stored but the preparation did not complete, so its steps are run again with
    // the marker's own commitment and number.
    case 3:
      return finish_rotation_prepare(db, service, network_label, current->commitment,
                                     current->rotation);
    default:
      break;
  }
  auto expected = messenger_store::read_blob(db, messenger_store::kExpectedOpenCommitmentKey);
  if (!expected) return base::fail(messenger_store::debug(expected.error()));
  if (!*expected) return base::fail(std::string("нечего ротировать: нет прежней Open-регистрации"));
  if ((*expected)->size() != 32)
    return base::fail(std::string("stored commitment is not 32 bytes"));
  std::array<uint8_t, 32> old_commitment{};
  std::copy_n((*expected)->begin(), 32, old_commitment.begin());
  // Writing the marker before the index is what makes a restart possible: after a stop anywhere
  // between here and the advance, the next call finds stage 3 and repeats the same target.
  TRY(store_pending_rotation(db, old_commitment, target));
  return finish_rotation_prepare(db, service, network_label, old_commitment, target);
}

base::Result<RotationPreparation, std::string> finish_rotation_prepare(
    messenger_store::EncryptedDb& db, OpenLayerPreparer& service, std::string_view network_label,
    const std::array<uint8_t, 32>& old_commitment, uint32_t rotation) {
  // Big-endian, so rotation 258 is stored as 00 00 01 02.
  const std::array<uint8_t, 4> index = {uint8_t(rotation >> 24), uint8_t(rotation >> 16),
                                        uint8_t(rotation >> 8), uint8_t(rotation)};
  if (auto written = messenger_store::put_blob(db, messenger_store::kRotationIndexKey, index);
      !written)
    return base::fail(messenger_store::debug(written.error()));

  // The new identity starts unregistered: the old identity's row is replaced.
  messenger_registration::Registration fresh{
      messenger_registration::Layer::Open,
      {messenger_registration::RegistrationStatus::LocalOnly{}}};
  if (auto saved = messenger_store::save_registration(db, fresh); !saved)
    return base::fail(messenger_store::debug(saved.error()));

  auto handoff = TRY(service.prepare_open_layer(db, network_label));
  // The marker advances only once the layer is prepared. If signing the tombstone then fails, the
  // next call finds the marker prepared and, while the new row is not registered, only rebuilds
  // both results.
  TRY(advance_rotation_marker(db));
  auto tombstone = TRY(signed_tombstone_op_return_hex(db, old_commitment, previous(rotation)));
  return RotationPreparation{std::move(handoff), std::move(tombstone)};
}

}  // namespace messenger_app::registration
