// The identity's cover traffic: its switch, kept by the core in the profile, that the fetch cycle
// reads to decide whether to ask for a cover envelope, and the request for one envelope, posted
// on the messaging worker. set_cover_traffic and cover_ping hold the AppState lock for their
// whole run; get_cover_traffic takes it on the blocking pool; the _on forms run under the lock
// their caller holds.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

inline constexpr std::string_view kCoverTrafficTaskFailed =
    "get_cover_traffic blocking task failed";

// Sets the switch. "locked", or the store's error text.
base::Result<void, std::string> set_cover_traffic(AppState& state, bool on);

// Whether the switch is on; one never set or unreadable is off. "locked" without an open store.
base::Result<bool, std::string> get_cover_traffic_local(AppState& state);
base::Result<bool, std::string> cover_traffic_on(Backend& backend);
// get_cover_traffic_local on the blocking pool; kCoverTrafficTaskFailed when that task fails.
base::Result<bool, std::string> get_cover_traffic(const AppHandle& app);

// Posts one cover envelope into the own mailbox through the mailbox's send relay target, whether
// or not the switch is on. "locked" without a running worker; nothing is posted, and the answer
// is success, while the identity has no own mailbox; the target's refusal unchanged.
base::Result<void, std::string> cover_ping(AppState& state);
base::Result<void, std::string> cover_ping_on(Backend& backend);

}  // namespace app_lib
