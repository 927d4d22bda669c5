// A stand-in for contacts (requests, trust, changed keys, invites and cards): each operation
// records its call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/contacts.h"

namespace messenger_app::face::testing {

class FakeContacts : public Contacts {};

}  // namespace messenger_app::face::testing
