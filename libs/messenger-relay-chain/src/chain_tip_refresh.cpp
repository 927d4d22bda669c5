#include "messenger_relay_server/membership_refresh.h"

#include "base/stoppable_pause.h"
#include "messenger_gateway_client/gateway_client.h"

namespace messenger_relay_server::membership {

namespace gw = messenger_gateway_client;

std::optional<int64_t> fetch_chain_tip(const chain_roster::ChainRosterConfig& config,
                                       std::stop_token stop) {
  auto client = chain_roster::bound_gateway_client(config);
  if (!client) return std::nullopt;
  if (!client->server_info(stop)) return std::nullopt;
  auto response = client->raw_get(client->base() + "/network/roster/anchor", stop);
  if (!response) return std::nullopt;
  auto answer = client->read_capped_json<gw::RawRosterAnchorResponse>(std::move(*response));
  if (!answer) return std::nullopt;
  if (answer->anchor && !gw::anchor_from_raw(*answer->anchor)) return std::nullopt;
  return answer->tip_height;
}

std::jthread spawn_chain_tip_refresh(chain_roster::ChainRosterConfig config,
                                     std::chrono::milliseconds interval) {
  return std::jthread([config = std::move(config), interval](std::stop_token stop) {
    do {
      auto tip = fetch_chain_tip(config, stop);
      if (stop.stop_requested()) return;
      publish_chain_tip(tip);
    } while (base::pause_unless_stopped(interval, stop));
  });
}

}  // namespace messenger_relay_server::membership
