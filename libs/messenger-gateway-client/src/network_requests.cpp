// The network routes of gateway clients: economy, staked relays, their epochs and payouts, and
// the roster v2.
#include <string>

#include "base/utf8.h"
#include "messenger_gateway_client/gateway_client.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;

}  // namespace

base::Result<NetworkParams, GatewayError> GatewayClient::network_params(
    std::stop_token stop) const {
  http::Response response = TRY(get(base_ + "/network/params", std::move(stop)));
  // The status is judged before the body is read, so an error page is reported by its status and
  // not as malformed JSON.
  TRY(check_success(response));
  base::Bytes body = TRY(read_capped_body(std::move(response)));
  // A dedicated parser is used because the network label may come under two names. Its error text
  // is dropped and callers see only Malformed.
  auto params = network_params_from_json(body);
  if (!params) return base::fail(GatewayError(Kind::Malformed));
  // A label that is present must pass check_network; an answer without one is accepted.
  if (params->network) TRY(check_network(*params->network));
  return std::move(params).value();
}

base::Result<RelayList, GatewayError> GatewayClient::network_relays(std::stop_token stop) const {
  return get_json<RelayList>("/network/relays", std::move(stop));
}

base::Result<roster_v2::RosterV2, GatewayError> GatewayClient::roster_v2(
    std::stop_token stop) const {
  http::Response response = TRY(get(base_ + "/network/roster/v2", std::move(stop)));
  TRY(check_success(response));
  const base::Bytes body = TRY(read_capped_body(std::move(response)));
  // The parser gets the raw body bytes, and its own result is returned as it stands.
  return ::messenger_gateway_client::roster_v2::RosterV2::from_wire(body);
}

base::Result<std::vector<RelayEpoch>, GatewayError> GatewayClient::relay_epochs(
    uint32_t limit, std::stop_token stop) const {
  // The limit goes out as given, 0 included; no range is applied here.
  return get_json<std::vector<RelayEpoch>>("/network/relay-epochs?limit=" + std::to_string(limit),
                                           std::move(stop));
}

base::Result<RelayPayouts, GatewayError> GatewayClient::relay_payouts(std::string_view address,
                                                                      uint32_t limit,
                                                                      uint32_t offset,
                                                                      std::stop_token stop) const {
  // A blank address is refused before any request is made. Any other is percent-encoded, so a
  // character such as '&' stays inside the address and does not start a new query parameter.
  if (base::trim(address).empty()) return base::fail(GatewayError(Kind::Malformed));
  return get_json<RelayPayouts>("/network/relay-payouts?address=" + urlencode(address) + "&limit=" +
                                    std::to_string(limit) + "&offset=" + std::to_string(offset),
                                std::move(stop));
}

}  // namespace messenger_gateway_client
