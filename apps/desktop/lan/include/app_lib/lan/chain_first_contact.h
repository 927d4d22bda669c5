// Reaching the network from the chain: the chain-first contact (the bootstrap anchors' relay
// descriptors harvested, then the chain-anchored roster handshake over the bootstrap gateways,
// both walked by the core) and the rootless entry that settles it inside a relay-list refresh.
// Blocking; the stop token reaches every request and pause.
#pragma once

#include <optional>
#include <stop_token>

#include "app_lib/lan/rootless_walk.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace app_lib::lan {

// Never fails: a client that cannot be built, a genesis that does not read and a refused
// handshake all come back as answers. A stop gives the handshake's Cancelled.
RootlessAnswer chain_first_contact(const RootlessWalk& walk, std::stop_token stop = {});

// The walk over `transport` at `now`, the contact and its settlement. Nothing when stopped: a
// stopped walk settles nothing.
std::optional<SyncOutcome> rootless_entry(messenger_app::face::Session& session,
                                          messenger_app::face::Profile& db,
                                          const BootstrapDocument& document,
                                          const messenger_app::face::TransportConfig& transport,
                                          int64_t now, const WalkChecks& checks = {},
                                          std::stop_token stop = {});

}  // namespace app_lib::lan
