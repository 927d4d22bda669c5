/*
 * Makes a relay client for a base address: the transport settings are first converted by
 * core_transport, and the client or the refusal comes back unchanged.
 */
#include "messenger_app/face/testing/relay_clients.h"

#include "messenger_app/core/relay_transport.h"
#include "messenger_app/swarm_routing/relay_clients.h"

namespace messenger_app::face::testing {

base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
core_relay_client(std::string_view base, const TransportConfig& transport) {
  return swarm_routing::relay_client(base, core_transport(transport));
}

}  // namespace messenger_app::face::testing
