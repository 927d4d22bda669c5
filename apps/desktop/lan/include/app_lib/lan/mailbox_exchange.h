// The network halves of the LAN commands for one profile database: the relay-list sync, the
// prekey publication to a mailbox's swarm and the probe send and receive over it, each through
// the profile's own transport (its CA applied first), reaching the core through the session
// given. Blocking, on the caller's database handle and thread; one relay after another. Every
// answer is one line for a person or a test script.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/lan/diagnostic_probe.h"
#include "base/result.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

using messenger_app::face::Session;

// The relay list refreshed with the stored record: the outcome's name ("Updated", ...).
std::string sync(Session& session, messenger_app::face::Profile& db);

// The profile's prekey bundle published for `mailbox`: "published real prekeys to the
// <n>-relay swarm" (n the size of the mailbox's swarm), else "publish failed: <error>".
std::string publish(Session& session, messenger_app::face::Profile& db, std::string_view mailbox);

// The relays serving `mailbox` now, reached with the profile's transport.
ProbeSwarm profile_swarm(Session& session, messenger_app::face::Profile& db,
                         std::string_view mailbox);

// The probe send and receive over profile_swarm.
base::Result<std::string, std::string> send(Session& session, messenger_app::face::Profile& db,
                                            std::string_view mailbox, std::string_view text);
std::string recv(Session& session, messenger_app::face::Profile& db, std::string_view mailbox,
                 std::string_view owner);

}  // namespace app_lib::lan
