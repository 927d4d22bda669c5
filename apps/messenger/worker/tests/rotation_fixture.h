// A profile whose open layer is registered, and the steps that take it into an identity
// rotation: prepared (stage 1) and confirmed with its tombstone still to send (stage 2). The
// rotation itself is the registration library's; only the open layer's preparation is
// scripted. One test thread.
#pragma once

#include <cstdint>
#include <string>

#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime::testing {

// The open layer saved as registered by `txid` at `height`.
void save_open_registered(messenger_store::EncryptedDb& db, std::string txid, uint64_t height);

// Seed 00..1f, registered with the commitment c0..c0.
void registered_profile(messenger_store::EncryptedDb& db);

// The tombstone hex of the stage-1 rotation that prepare_rotation started.
std::string rotation_at_stage_one(messenger_store::EncryptedDb& db,
                                  registration::OpenLayerPreparer& preparer);

// The tombstone hex of a rotation at stage 2, its new registration saved at `height`.
std::string rotation_at_stage_two(messenger_store::EncryptedDb& db,
                                  registration::OpenLayerPreparer& preparer, uint64_t height);

}  // namespace messenger_app::runtime::testing
