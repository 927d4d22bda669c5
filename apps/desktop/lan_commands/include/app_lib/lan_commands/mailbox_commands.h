// The interface's commands that exercise the relay network directly with the transport of the
// active profile's relay route, outside the messaging worker: lan_sync refreshes the relay list
// of every open identity, and lan_publish, lan_send and lan_recv publish the prekey bundle to a
// mailbox's swarm, drop a probe into it and list what waits there. Each runs in the network
// command frame and holds the AppState lock across its whole network exchange.
#pragma once

#include <string>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "base/result.h"

namespace app_lib {

// The bodies, with the lock held. lan_sync: the open standby identities first (their outcomes
// dropped), then the active one, whose outcome name is the answer.
base::Result<std::string, std::string> lan_sync_locked(Backend& backend);

// The commands. lan_publish takes an owner token it does not use: the publication carries the
// one the profile keeps.
base::Result<std::string, std::string> lan_sync(const AppHandle& app);
base::Result<std::string, std::string> lan_publish(const AppHandle& app, const std::string& mailbox,
                                                   const std::string& owner);
base::Result<std::string, std::string> lan_send(const AppHandle& app, const std::string& mailbox,
                                                const std::string& text);
base::Result<std::string, std::string> lan_recv(const AppHandle& app, const std::string& mailbox,
                                                const std::string& owner);

}  // namespace app_lib
