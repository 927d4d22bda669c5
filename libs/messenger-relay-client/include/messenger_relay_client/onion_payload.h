// The innermost payload of an onion poll: the JSON of the request that the last hop executes.
// A pure function; any thread.
#pragma once

#include "base/bytes.h"
#include "messenger_relay_protocol/onion.h"

namespace messenger_relay_client {

base::Bytes onion_terminal_payload(const messenger_relay_protocol::OnionTerminalRequest& request);

}  // namespace messenger_relay_client
