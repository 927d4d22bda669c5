// The token route's chain gateway: the GatewayConnector that start-up hands to the routes,
// building for each request a pinned client of the configured gateway (chain_roster's
// gateway_client, pins from the environment) that proves a registration transaction and looks
// its commitment up in the gateway's index. Calls block; the token route runs them on its pool.
#pragma once

#include "messenger_relay_server/relay_services.h"

namespace messenger_relay_server {

GatewayConnector chain_gateway_connector();

}  // namespace messenger_relay_server
