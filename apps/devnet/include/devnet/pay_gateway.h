// The developer network's payment gateway: the payment API's routes (unspent outputs and history
// of output scripts, and broadcast of signed transactions and packages) over the devnet's
// ledger; what it takes is mined into the next block. They are served beside the chain
// gateway's on one base, as the desktop program asks one gateway for both (whose "/server/info"
// names the network and height for both). Handlers answer at once on the server's threads.
#pragma once

#include <memory>

#include "devnet/network_state.h"
#include "http/server/router.h"

namespace devnet {

// Adds the routes, over `state` (which must outlive the router).
void add_payment_routes(http::server::Router& router, NetworkState& state);

}  // namespace devnet
