/*
 * Builds the client used to reach another relay, picking a direct or SOCKS5 transport from the
 * base address and applying a TLS pin when one is given.
 */
#include "messenger_relay_server/peer_relay_client.h"

#include <string>

#include "messenger_relay_client/base_address.h"

namespace messenger_relay_server {

using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayConnectRefused;
using messenger_relay_client::TransportConfig;

base::Result<RelayClient, RelayConnectRefused> peer_relay_client(
    std::string_view base, std::optional<std::string_view> proxy,
    const std::optional<messenger_relay_client::RelayTlsPin>& pin) {
  TransportConfig config = TransportConfig::direct();
  // A proxy given for a base that is not an onion address is ignored, and an empty proxy string
  // counts as none.
  if (proxy && !proxy->empty() && messenger_relay_client::base_is_onion(base)) {
    config = TransportConfig::socks5(std::string(*proxy), true);
  }
  if (pin) return RelayClient::with_transport_pinned(base, config, *pin);
  auto client = RelayClient::with_transport(base, config);
  if (!client) return base::fail(RelayConnectRefused{client.error()});
  return std::move(client).value();
}

}  // namespace messenger_relay_server
