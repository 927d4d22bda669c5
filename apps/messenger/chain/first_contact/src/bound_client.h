// The gateway client of one target of the chain-first handshake, bound to the handshake's chain;
// shared by the handshake's source files. Any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "messenger_app/first_contact/chain_handshake.h"

namespace messenger_app::first_contact {

// A client for `target` over the chain's transport, bound to its chain id and genesis; the debug
// text of the refusal when the target gives no client.
base::Result<GatewayClient, std::string> bound_client(const GatewayTarget& target,
                                                      const ChainContext& chain);

}  // namespace messenger_app::first_contact
