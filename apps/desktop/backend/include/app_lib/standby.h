// Standby identities: the sibling identities of the active profile (registry entries of its
// group) kept open in the background with their own store and worker, so that switching to
// one is instant. Built after every unlock, profile switch and identity provisioning, with the
// active profile's password only. Runs under the AppState lock held by the caller.
#pragma once

#include "messenger_app/face/profiles.h"

namespace app_lib {

struct Backend;

// Drops every standby session (their workers stop before any new one starts), then opens each
// sibling that the password (or its device key) opens and whose root fingerprint is accepted,
// in registry order. A sibling that does not open stays locked without a word.
void stash_siblings(Backend& backend, messenger_app::face::Password password);

}  // namespace app_lib
