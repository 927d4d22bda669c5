// The developer network's payment gateway: the payment API's routes (its network, unspent
// outputs and history of output scripts, and broadcast of signed transactions and packages)
// over the devnet's ledger; what it takes is mined into the next block. Handlers answer at once
// on the server's threads.
#pragma once

#include <memory>

#include "devnet/network_state.h"
#include "http/server/router.h"

namespace devnet {

// The routes, over `state` (which must outlive the router).
std::shared_ptr<const http::server::Router> pay_gateway_routes(NetworkState& state);

}  // namespace devnet
