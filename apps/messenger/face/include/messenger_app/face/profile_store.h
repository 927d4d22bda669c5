// The store under a Profile, for the desktop files that still read or write the profile's store
// themselves (the "store" lines of apps/messenger/face.txt) and for the desktop's tests, until the
// core does that work behind its families; and a Profile made of a store opened by hand, for tests.
// The face check counts this header as one of the stores'.
#pragma once

#include "messenger_app/face/profile.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::face {

messenger_store::EncryptedDb& store_of(Profile& profile);
Profile profile_over(messenger_store::EncryptedDb db);

}  // namespace messenger_app::face
