// Unlocking the active profile: the asynchronous command "unlock" takes a network lease, then
// on the blocking pool opens the profile in the Backend's profile directory, activates it,
// opens its sibling identities as standby sessions and lets the network catch up; once the
// state lock is released it starts the onion proxy when the profile needs one. A failure
// leaves the session exactly as it was.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace app_lib {

class AppHandle;

// The command, run on the asynchronous runtime: null or the error text. `password` absent
// means none; an empty password is a password of length zero.
base::Result<void, std::string> unlock(const AppHandle& app, std::optional<std::string> password);

// The blocking body: holds the AppState lock from the first step to the last.
base::Result<void, std::string> unlock_blocking(const AppHandle& app,
                                                const std::optional<std::string>& password);

}  // namespace app_lib
