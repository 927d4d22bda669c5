// The developer network's chain gateway: the routes of the gateway API that its relays and
// desktop programs read, answered from the network's state, and beside them the payment
// gateway's (pay_gateway.h). Its answers are built by the same writers the tests' stand-in
// gateway uses, over the devnet's real blocks. The router's handlers answer at once on the
// server's threads.
#pragma once

#include <memory>

#include "devnet/network_state.h"
#include "http/server/router.h"

namespace devnet {

// The routes, over `state` (which must outlive the router).
std::shared_ptr<const http::server::Router> chain_gateway_routes(NetworkState& state);

}  // namespace devnet
