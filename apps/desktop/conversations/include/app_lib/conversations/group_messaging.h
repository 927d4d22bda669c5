// Group traffic from the interface: a text or a picked file sent to a group and the fetching of
// the profile's group mail. Each command settles locally what it can (message id, own mailbox,
// relay target) and posts one job to the profile's messaging worker, which does the network
// work later and reports its outcome as an event; nothing waits for the network. group_send is
// one call to the core with the open identity, whose lock (the AppState lock) the core holds for
// the send; group_send_file holds the AppState lock for its whole run; group_sync holds a network
// lease on the blocking pool while it posts.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/page_refusal.h"
#include "base/result.h"

namespace messenger_app::face {
class Session;
struct OpenIdentity;
}  // namespace messenger_app::face

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

// A group whose members this profile knows but whose rows no longer list it (its owner removed
// it) refuses with kRemovedFromGroup; the group id and the text are not checked otherwise: the
// worker answers for them.
// "locked" while the session is locked.
base::Result<void, std::string> group_send(messenger_app::face::Session& core,
                                           messenger_app::face::OpenIdentity& open,
                                           std::string_view group_id, std::string_view text);

// `path` is a picked path or a "file://" reference, staged as for a one-to-one file; a staged
// copy is wiped whenever the job is not posted. Refused as group_send is for a removed member.
base::Result<void, std::string> group_send_file(AppState& state, std::string_view group_id,
                                                std::string_view path);

// The group sync job for every group of the profile; queued ones run once.
base::Result<void, std::string> group_sync_local(Backend& backend);
base::Result<void, std::string> group_sync(const AppHandle& app);

}  // namespace app_lib
