// Switching identities: the instant switch between the open identities of one profile, which
// exchanges a standby session with the active one (no key derivation, no store opened, no
// worker started or stopped), and locking the whole session before onboarding. The switch
// takes a network lease, then the AppState lock for its whole body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

inline constexpr std::string_view kIdentityNotUnlocked = "identity-not-unlocked";
inline constexpr std::string_view kGhostReauthRequired = "ghost-reauth-required";
inline constexpr std::string_view kIdentitySwitchTaskFailed = "identity-switch-task-failed";

// The command: the body on the blocking pool behind a network lease.
base::Result<void, std::string> switch_identity(const AppHandle& app, std::string id);
// The body, under the AppState lock.
base::Result<void, std::string> switch_identity_inner(const AppHandle& app, AppState& state,
                                                      std::string_view id);

// True when entering the standby session at `index` must ask for the password again: the
// re-authentication setting of the identity being left is on (anything but exactly "0") and
// the target's stored kind calls for the enforced privacy regime (a blank kind included).
bool instant_switch_into_standby_gated(Backend& backend, size_t index);

// The command "lock_for_onboarding": the session closed exactly as by "lock".
void lock_for_onboarding(AppState& state);

}  // namespace app_lib
