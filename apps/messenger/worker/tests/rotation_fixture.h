// A profile whose open layer is registered, and the steps that take it into an identity
// rotation: prepared (stage 1) and confirmed with its tombstone still to send (stage 2). The
// rotation itself is the registration library's; only the open layer's preparation is
// scripted. One test thread.
#pragma once

#include <array>

#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/registration.h"
#include "messenger_store/registration.h"

namespace messenger_app::runtime::testing {

inline void save_open_registered(messenger_store::EncryptedDb& db, std::string txid,
                                 uint64_t height) {
  using messenger_registration::RegistrationStatus;
  messenger_registration::Registration row{
      messenger_registration::Layer::Open,
      {RegistrationStatus::Registered{*messenger_registration::ChainProof::make(
          std::move(txid), height, base::Bytes{1, 2, 3})}}};
  MUST(messenger_store::save_registration(db, row));
}

// Seed 00..1f, registered with the commitment c0..c0.
inline void registered_profile(messenger_store::EncryptedDb& db) {
  std::array<uint8_t, 32> commitment;
  commitment.fill(0xc0);
  messenger_app::testing::put(db, "identity_seed", messenger_app::testing::byte_range(32));
  messenger_app::testing::put(db, registration::kExpectedOpenCommitmentKey, commitment);
  save_open_registered(db, "old-registration", 90);
}

// The tombstone hex of the stage-1 rotation that prepare_rotation started.
inline std::string rotation_at_stage_one(messenger_store::EncryptedDb& db,
                                         registration::OpenLayerPreparer& preparer) {
  registered_profile(db);
  return MUST(registration::prepare_rotation(db, preparer, "testnet")).tombstone_hex;
}

inline std::string rotation_at_stage_two(messenger_store::EncryptedDb& db,
                                         registration::OpenLayerPreparer& preparer,
                                         uint64_t height) {
  std::string tombstone = rotation_at_stage_one(db, preparer);
  save_open_registered(db, "new-registration", height);
  return tombstone;
}

}  // namespace messenger_app::runtime::testing
