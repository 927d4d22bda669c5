/*
 * Learns the chain's tip height from the gateway and, on demand, the time in the tip's header. One
 * anchor request yields both the height and the anchor from which the headers are walked, so the
 * time is available only when the gateway names an anchor. The fetch functions do this once, while
 * spawn_chain_tip_refresh repeats it on its own thread and publishes the height. Failures along
 * the way become nullopt without a reason.
 */
#include "messenger_relay_server/membership_refresh.h"

#include <limits>

#include "base/stoppable_pause.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_relay_server/relay_clock.h"

namespace messenger_relay_server::membership {

namespace gw = messenger_gateway_client;

namespace {

struct TipAnswer {
  int64_t height = 0;
  std::optional<gw::RawRosterAnchor> anchor;
};

std::optional<TipAnswer> read_tip(const gw::GatewayClient& client, std::stop_token stop) {
  // Only the success of this call matters; without it the anchor is not asked for.
  if (!client.server_info(stop)) return std::nullopt;
  auto response = client.raw_get(client.base() + "/network/roster/anchor", stop);
  if (!response) return std::nullopt;
  auto answer = client.read_capped_json<gw::RawRosterAnchorResponse>(std::move(*response));
  if (!answer) return std::nullopt;
  // An anchor that is present but unreadable voids the tip height as well, whereas an absent
  // anchor is accepted.
  if (answer->anchor && !gw::anchor_from_raw(*answer->anchor)) return std::nullopt;
  return TipAnswer{answer->tip_height, std::move(answer->anchor)};
}

// The headers from the roster anchor to the tip, walked through the gateway's header pages
// (GET /headers/chain), each page starting where the last one ended: the last one's time.
std::optional<int64_t> tip_header_time(const gw::GatewayClient& client, const TipAnswer& tip,
                                       std::stop_token stop) {
  if (!tip.anchor) return std::nullopt;
  const gw::RawRosterAnchor& anchor = *tip.anchor;
  auto identity = gw::rev32(anchor.block_hash);
  // These bounds make the casts below exact: a height of 4294967296 would wrap to 0 in uint32_t,
  // and since the tip is not below a non-negative anchor height, it cannot turn into a huge
  // unsigned number.
  if (!identity || anchor.height < 0 || anchor.height > std::numeric_limits<uint32_t>::max() ||
      tip.height < anchor.height)
    return std::nullopt;
  auto walked = client.walk_from({*identity, uint32_t(anchor.height)}, uint64_t(tip.height), stop);
  if (!walked || walked->headers.empty()) return std::nullopt;
  return int64_t(walked->headers.back().time);
}

}  // namespace

std::optional<int64_t> fetch_chain_tip(const chain_roster::ChainRosterConfig& config,
                                       std::stop_token stop) {
  auto client = chain_roster::bound_gateway_client(config);
  if (!client) return std::nullopt;
  auto tip = read_tip(*client, stop);
  if (!tip) return std::nullopt;
  return tip->height;
}

std::optional<int64_t> fetch_chain_tip_time(const chain_roster::ChainRosterConfig& config,
                                            std::stop_token stop) {
  auto client = chain_roster::bound_gateway_client(config);
  if (!client) return std::nullopt;
  auto tip = read_tip(*client, stop);
  if (!tip) return std::nullopt;
  return tip_header_time(*client, *tip, stop);
}

// The first pass runs at once and the pause follows it. The config is moved into the thread, so
// the caller's copy need not outlive it.
std::jthread spawn_chain_tip_refresh(chain_roster::ChainRosterConfig config,
                                     std::chrono::milliseconds interval) {
  return std::jthread([config = std::move(config), interval](std::stop_token stop) {
    do {
      auto client = chain_roster::bound_gateway_client(config);
      auto tip = client ? read_tip(*client, stop) : std::nullopt;
      // Checked before publishing, since a request cut short by the stop would otherwise be
      // published as an unknown tip.
      if (stop.stop_requested()) return;
      publish_chain_tip(tip ? std::optional<int64_t>(tip->height) : std::nullopt);
      // While the relay counts its own time, the tip's header tells whether the system clock
      // can be trusted again.
      if (tip && !relay_clock().trusted()) {
        // tip is set only when client is, so dereferencing client is valid here.
        if (auto time = tip_header_time(*client, *tip, stop)) (void)relay_clock().confirm(*time);
      }
    } while (base::pause_unless_stopped(interval, stop));
  });
}

}  // namespace messenger_relay_server::membership
