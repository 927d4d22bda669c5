/*
 * Reads the network parameters from JSON and works out which relay stake may be used for
 * registration. The network label can arrive as either "network" or "chain_id", so a wire struct
 * holds both and the parser folds them into one field. When the effective stake is absent, the
 * answer is an error carrying figures for display, not a substitute amount.
 */
#include "messenger_gateway_client/network_records.h"

namespace messenger_gateway_client {
namespace {

// NetworkParams as it arrives: the label under either of its two names.
struct NetworkParamsWire {
  static constexpr std::string_view kJsonName = "NetworkParams";
  NetworkParams p;
  // Kept apart from p.network so that the parser can still tell when both names were sent.
  std::optional<std::string> chain_id;

  template <class V>
  void fields(V& v) {
    v("network", p.network);
    v("chain_id", chain_id);
    v("activation_height", p.activation_height);
    v("tip_height", p.tip_height);
    v("active", p.active);
    v("min_fee_find_sat", p.min_fee_find_sat, sat_lenient);
    v("min_fee_ghost_sat", p.min_fee_ghost_sat, sat_lenient);
    v("splits", p.splits, wire_json::defaulted);
    v("relay_min_stake_sat", p.relay_min_stake_sat, sat_lenient);
    v("relay_min_stake_effective_sat", p.relay_min_stake_effective_sat, sat_lenient);
    v("relay_min_stake_floor_sat", p.relay_min_stake_floor_sat, sat_lenient);
    v("relay_min_stake_note", p.relay_min_stake_note);
    v("relay_unlock_delay", p.relay_unlock_delay);
    v("relay_payout_epoch", p.relay_payout_epoch);
    v("tavid_demand_bp", p.tavid_demand_bp, wire_json::defaulted);
    v("tavid_price_epoch", p.tavid_price_epoch, wire_json::defaulted);
    v("commit_reveal_active", p.commit_reveal_active, wire_json::defaulted);
  }
};

}  // namespace

base::Result<NetworkParams, std::string> network_params_from_json(base::ByteView text) {
  auto wire = wire_json::from_json<NetworkParamsWire>(text);
  if (!wire) return base::fail(wire_json::display(wire.error()));
  NetworkParams params = std::move(wire->p);
  // Either name alone fills params.network. Both together are refused even if their values are
  // equal, so neither one silently wins.
  if (wire->chain_id) {
    if (params.network) return base::fail(std::string("duplicate field `network`"));
    params.network = std::move(wire->chain_id);
  }
  return params;
}

// Only the effective stake counts as an answer. With a floor of 500 and a minimum of 300 but no
// effective value, the result is an error whose floor_to_show is 500; without the floor it is 300,
// and without both it stays empty.
base::Result<uint64_t, RelayStakeUnknown> NetworkParams::relay_registration_stake_sat() const {
  if (relay_min_stake_effective_sat) return *relay_min_stake_effective_sat;
  return base::fail(RelayStakeUnknown{
      .floor_to_show = relay_min_stake_floor_sat ? relay_min_stake_floor_sat : relay_min_stake_sat,
      .note = relay_min_stake_note});
}

std::string display(const RelayStakeUnknown& unknown) {
  std::string text =
      "залог регистрации реле неизвестен: шлюз не назвал relay_min_stake_effective_sat (S(E) на "
      "tip+1; шлюз старше G5 или узел старше Slice F); relay_min_stake_sat — пол, вместо залога "
      "не подставляется";
  // The floor and the gateway's note are added only when present, so the message is complete
  // without them.
  if (unknown.floor_to_show)
    text += "; пол для показа: " + std::to_string(*unknown.floor_to_show) + " атомов";
  if (unknown.note) text += "; пометка шлюза: " + *unknown.note;
  return text;
}

}  // namespace messenger_gateway_client
