// A stand-in for profiles (their stores, keys, backups and restores): each operation records its
// call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/profiles.h"

namespace messenger_app::face::testing {

class FakeProfiles : public Profiles {};

}  // namespace messenger_app::face::testing
