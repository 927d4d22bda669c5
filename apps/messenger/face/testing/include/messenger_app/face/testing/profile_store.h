// The store under a Profile, for tests that seed or read a profile's store by hand, and a Profile
// made of a store opened by hand: test code only, the core alone reaches the store of a profile
// in production. The face check counts this header as one of the stores'.
#pragma once

#include "messenger_app/face/profile.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::face {

messenger_store::EncryptedDb& store_of(Profile& profile);
Profile profile_over(messenger_store::EncryptedDb db);

}  // namespace messenger_app::face
