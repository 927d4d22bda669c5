/*
 * Opens a profile to its encrypted store by reference, and builds a profile that takes over a
 * given store.
 */
#include "messenger_app/face/testing/profile_store.h"

#include "messenger_app/core/profile_inside.h"

namespace messenger_app::face {

messenger_store::EncryptedDb& store_of(Profile& profile) { return db_of(profile); }

Profile profile_over(messenger_store::EncryptedDb db) { return make_profile(std::move(db)); }

}  // namespace messenger_app::face
