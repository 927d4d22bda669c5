// A stand-in for groups (owned groups, their members and invites, MLS groups, channels): each
// operation records its call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/groups.h"

namespace messenger_app::face::testing {

class FakeGroups : public Groups {};

}  // namespace messenger_app::face::testing
