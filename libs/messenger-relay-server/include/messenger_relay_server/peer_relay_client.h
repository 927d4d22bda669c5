// The relay client a relay uses to reach another relay (next onion hop, replication peer):
// through the SOCKS proxy for a .onion host when one is given, directly otherwise, with the
// 15 s request time-out and 8 MiB body cap. A pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_server {

// Pinned when `pin` is given; the refusal is the relay client's own.
base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
peer_relay_client(std::string_view base, std::optional<std::string_view> proxy,
                  const std::optional<messenger_relay_client::RelayTlsPin>& pin);

}  // namespace messenger_relay_server
