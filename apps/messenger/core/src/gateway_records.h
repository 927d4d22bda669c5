// The chain's network parameters and relay list as the gateway client reads them and as the face
// shows them: the two hold the same fields, so one conversion of each serves either way, for the
// registration family that hands them out and the network family that takes them back.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "messenger_app/face/network_records.h"
#include "messenger_gateway_client/network_records.h"

namespace messenger_app::face {

template <class To, class From>
To network_params_as(From params) {
  using Split = typename decltype(To::splits)::value_type;
  std::vector<Split> splits;
  for (auto& split : params.splits)
    splits.push_back({.addr_hash = std::move(split.addr_hash), .pct = split.pct});
  return {.network = std::move(params.network),
          .activation_height = params.activation_height,
          .tip_height = params.tip_height,
          .active = params.active,
          .min_fee_find_sat = params.min_fee_find_sat,
          .min_fee_ghost_sat = params.min_fee_ghost_sat,
          .splits = std::move(splits),
          .relay_min_stake_sat = params.relay_min_stake_sat,
          .relay_min_stake_effective_sat = params.relay_min_stake_effective_sat,
          .relay_min_stake_floor_sat = params.relay_min_stake_floor_sat,
          .relay_min_stake_note = std::move(params.relay_min_stake_note),
          .relay_unlock_delay = params.relay_unlock_delay,
          .relay_payout_epoch = params.relay_payout_epoch,
          .tavid_demand_bp = std::move(params.tavid_demand_bp),
          .tavid_price_epoch = params.tavid_price_epoch,
          .commit_reveal_active = params.commit_reveal_active};
}

template <class To, class From>
To relay_list_as(From list) {
  using Entry = typename decltype(To::relays)::value_type;
  using Stake = typename decltype(Entry::stake)::value_type;
  std::vector<Entry> relays;
  for (auto& entry : list.relays) {
    std::optional<Stake> stake;
    if (entry.stake)
      stake = Stake{.txid = std::move(entry.stake->txid),
                    .vout = entry.stake->vout,
                    .amount = std::move(entry.stake->amount),
                    .amount_sat = entry.stake->amount_sat};
    relays.push_back({.relay_id = std::move(entry.relay_id),
                      .status = std::move(entry.status),
                      .payout_address = std::move(entry.payout_address),
                      .payout_key_hash = std::move(entry.payout_key_hash),
                      .owner_key_hash = std::move(entry.owner_key_hash),
                      .stake = std::move(stake),
                      .register_height = entry.register_height,
                      .deregister_height = entry.deregister_height,
                      .unlock_height = entry.unlock_height,
                      .last_paid_height = entry.last_paid_height,
                      .income_epoch = std::move(entry.income_epoch),
                      .income_epoch_sat = entry.income_epoch_sat,
                      .income_epoch_index = entry.income_epoch_index});
  }
  return {.height = list.height,
          .relay_reward_active = list.relay_reward_active,
          .next_payee = std::move(list.next_payee),
          .relays = std::move(relays)};
}

}  // namespace messenger_app::face
