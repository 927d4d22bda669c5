// The messaging worker's loaded sessions: each contact's primary Olm session by contact id,
// owned by the worker for its life and lent to the jobs that send to and sync with a contact.
// A job takes a contact's entry out while it works with the session and puts the newest one
// back; whatever saves a newer session of a contact drops its entry, so that nothing seals with
// an older ratchet than the stored one. Worker thread only.
#pragma once

#include <map>
#include <string>

#include "messenger_crypto/session.h"

namespace messenger_app::messaging {

using SessionCache = std::map<std::string, messenger_crypto::MessengerSession>;

}  // namespace messenger_app::messaging
