// The start-up steps of the relay's descriptor tasks, announcement and relay-list mirror, in the
// order start-up runs them once the main listener is bound. Called once, from start-up's thread;
// each answers the task it started (an empty thread when it started none), which runs until
// start-up asks it to stop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "messenger_relay_server/chain_roster.h"
#include "messenger_relay_server/shared_store.h"
#include "messenger_relay_server/transport_plan.h"

namespace messenger_relay_server {

// With a chain configuration, the roster descriptor refresh on the chain's refresh period.
std::jthread start_descriptor_refresh(const std::optional<chain_roster::ChainRosterConfig>& chain,
                                      const StoreHandle& store);

// The mirror's window end (with a chain configuration), its status line and, with a registry
// address, its task.
std::jthread start_relay_list_mirror(const std::optional<chain_roster::ChainRosterConfig>& chain,
                                     const StoreHandle& store);

// The announce settings, the announced transport key (TAVRIN_RELAY_TLS_SPKI or the presented
// one) and the announcer. An unreadable declared key is the refusal text, which ends start-up.
base::Result<std::jthread, std::string> start_announcer(const StoreHandle& store,
                                                        const tls_identity::TransportPlan& plan,
                                                        std::string_view membership_state);

}  // namespace messenger_relay_server
