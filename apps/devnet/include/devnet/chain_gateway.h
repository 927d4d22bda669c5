// The developer network's chain gateway: the routes of the gateway API that its relays and
// desktop programs read, answered from the network's state. Its answers are built by the same
// writers the tests' stand-in gateway uses, over the devnet's real blocks. The router's handlers
// answer at once on the server's threads.
#pragma once

#include <memory>

#include "devnet/network_state.h"
#include "http/server/router.h"

namespace devnet {

// The routes, reading `state` (which must outlive the router).
std::shared_ptr<const http::server::Router> chain_gateway_routes(const NetworkState& state);

}  // namespace devnet
