// A stand-in for network settings (relays, their bootstrap and routing, transports, the onion
// proxy): each operation records its call and answers what the test set. Used by one thread at a
// time.
#pragma once

#include "messenger_app/face/network.h"

namespace messenger_app::face::testing {

class FakeNetwork : public Network {};

}  // namespace messenger_app::face::testing
