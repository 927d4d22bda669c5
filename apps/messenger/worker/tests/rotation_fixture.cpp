/*
 * Writes straight into the profile store the state that a rotation starts from or passes through,
 * so no chain has to be contacted. The steps build on one another: stage one registers the profile
 * and then prepares the rotation, and stage two runs stage one and then saves a second open-layer
 * registration.
 */
#include "rotation_fixture.h"

#include <array>
#include <utility>

#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/registration.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/registration.h"

namespace messenger_app::runtime::testing {

void save_open_registered(messenger_store::EncryptedDb& db, std::string txid, uint64_t height) {
  using messenger_registration::RegistrationStatus;
  // The result of make is dereferenced at once, so txid and height must be values it accepts.
  messenger_registration::Registration row{
      messenger_registration::Layer::Open,
      {RegistrationStatus::Registered{*messenger_registration::ChainProof::make(
          std::move(txid), height, base::Bytes{1, 2, 3})}}};
  MUST(messenger_store::save_registration(db, row));
}

void registered_profile(messenger_store::EncryptedDb& db) {
  std::array<uint8_t, 32> commitment;
  commitment.fill(0xc0);
  messenger_app::testing::put(db, "identity_seed", messenger_app::testing::byte_range(32));
  messenger_app::testing::put(db, messenger_store::kExpectedOpenCommitmentKey, commitment);
  save_open_registered(db, "old-registration", 90);
}

std::string rotation_at_stage_one(messenger_store::EncryptedDb& db,
                                  registration::OpenLayerPreparer& preparer) {
  registered_profile(db);
  return MUST(registration::prepare_rotation(db, preparer, "testnet")).tombstone_hex;
}

std::string rotation_at_stage_two(messenger_store::EncryptedDb& db,
                                  registration::OpenLayerPreparer& preparer, uint64_t height) {
  std::string tombstone = rotation_at_stage_one(db, preparer);
  // No stage number is written here: what stage two adds to stage one is this saved registration
  // alone, under a txid different from the old one.
  save_open_registered(db, "new-registration", height);
  return tombstone;
}

}  // namespace messenger_app::runtime::testing
