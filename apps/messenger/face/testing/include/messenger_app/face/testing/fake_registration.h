// A stand-in for registration and TavID (the identity's record on chain, its lookups and rotation):
// each operation records its call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/registration.h"

namespace messenger_app::face::testing {

class FakeRegistration : public Registration {};

}  // namespace messenger_app::face::testing
