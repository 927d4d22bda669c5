// The network halves of the LAN commands for one profile database: the relay-list sync, the
// prekey publication to a mailbox's swarm and the probe send and receive over it, each through
// the transport its caller chose for the profile (its CA applied first), reaching the core
// through the session given. Blocking, on the caller's database handle and thread; one relay
// after another. Every answer is one line for a person or a test script.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

using messenger_app::face::Session;
using messenger_app::face::TransportConfig;

// The relay list refreshed with the stored record along the profile's relay route under the
// onion proxy given: the outcome's name ("Updated", ...).
std::string sync(Session& session, messenger_app::face::Profile& db,
                 const std::optional<messenger_app::face::OnionProxy>& onion_proxy);

// The profile's prekey bundle published for `mailbox`: "published real prekeys to the
// <n>-relay swarm" (n the size of the mailbox's swarm), else "publish failed: <error>".
std::string publish(Session& session, messenger_app::face::Profile& db,
                    const TransportConfig& transport, std::string_view mailbox);

// The relays serving `mailbox` now under the profile's settings and `transport`, in order of
// preference.
std::vector<std::string> profile_swarm(Session& session, messenger_app::face::Profile& db,
                                       const TransportConfig& transport, std::string_view mailbox);

// The diagnostic probe over profile_swarm (Relays::send_diagnostic_probe): "sent
// fp=<fingerprint> via=<base>" from the first relay that accepted it, the error "send failed
// (swarm size <n>)" when none did; and "count=<n> fps=[<fingerprints>]", the fingerprints the
// swarm's relays hold for `mailbox` joined by "," (the owner token the profile's own, or `owner`
// when it has none), which has no failure.
base::Result<std::string, std::string> send(Session& session, messenger_app::face::Profile& db,
                                            const TransportConfig& transport,
                                            std::string_view mailbox, std::string_view text);
std::string recv(Session& session, messenger_app::face::Profile& db,
                 const TransportConfig& transport, std::string_view mailbox,
                 std::string_view owner);

}  // namespace app_lib::lan
