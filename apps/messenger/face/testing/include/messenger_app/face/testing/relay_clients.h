// The relay client the core makes for a relay, for the desktop's tests that ask a relay
// themselves what it is (the desktop's own code asks the core's families instead).
#pragma once

#include <string_view>

#include "base/result.h"
#include "messenger_app/face/transport.h"
#include "messenger_relay_client/relay_client.h"

namespace messenger_app::face::testing {

// A client for the relay at `base` through `transport` under the core's pin and proxy rules.
base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
core_relay_client(std::string_view base, const TransportConfig& transport);

}  // namespace messenger_app::face::testing
