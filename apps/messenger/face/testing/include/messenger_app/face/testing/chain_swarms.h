// The two relay sources a profile uses before it has a signed relay list, as the desktop's tests
// seed and read them in a profile's store: the swarm taken from the chain's relay roster and the
// anchors of an accepted bootstrap file, the core's own records under the core's own rules (a
// store refused for another chain or without relays, a read only while fresh). Functions on the
// caller's store handle and thread.
#pragma once

#include <cstdint>
#include <optional>

#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/swarm_sources.h"

namespace messenger_app::face::testing {

using swarm_routing::BootstrapAnchorSwarm;
using swarm_routing::ChainSwarm;

inline bool store_chain_swarm(Profile& profile, const ChainSwarm& swarm) {
  return swarm_routing::store_chain_swarm(store_of(profile), swarm).has_value();
}
inline std::optional<ChainSwarm> stored_chain_swarm(Profile& profile, int64_t now) {
  return swarm_routing::stored_chain_swarm(store_of(profile), now);
}
inline bool store_bootstrap_anchor_swarm(Profile& profile, const BootstrapAnchorSwarm& anchors) {
  return swarm_routing::store_bootstrap_anchor_swarm(store_of(profile), anchors).has_value();
}
inline std::optional<BootstrapAnchorSwarm> stored_bootstrap_anchor_swarm(Profile& profile,
                                                                         int64_t now) {
  return swarm_routing::stored_bootstrap_anchor_swarm(store_of(profile), now);
}

}  // namespace messenger_app::face::testing
