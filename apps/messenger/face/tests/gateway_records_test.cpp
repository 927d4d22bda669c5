// The chain's network parameters and relay list cross the face and come back as they were: no
// field is left behind on the way out or on the way back.
#include "gateway_records.h"

#include <gtest/gtest.h>

namespace messenger_app::face {
namespace {

namespace gateway = messenger_gateway_client;

// Every field set, and none to its default, so that a field the conversion forgets shows.
gateway::NetworkParams full_params() {
  return {.network = "tavrin-test",
          .activation_height = 11,
          .tip_height = 12,
          .active = true,
          .min_fee_find_sat = 13,
          .min_fee_ghost_sat = 14,
          .splits = {{.addr_hash = "aa", .pct = 60}, {.addr_hash = "bb", .pct = 40}},
          .relay_min_stake_sat = 15,
          .relay_min_stake_effective_sat = 16,
          .relay_min_stake_floor_sat = 17,
          .relay_min_stake_note = "floor",
          .relay_unlock_delay = 18,
          .relay_payout_epoch = 19,
          .tavid_demand_bp = {20, 21},
          .tavid_price_epoch = 22,
          .commit_reveal_active = true};
}

gateway::RelayList full_list() {
  gateway::RelayEntry staked{
      .relay_id = "r1",
      .status = "active",
      .payout_address = "addr",
      .payout_key_hash = "pkh",
      .owner_key_hash = "okh",
      .stake =
          gateway::RelayStake{.txid = "tx", .vout = 3, .amount = "1.5", .amount_sat = 150'000'000},
      .register_height = 31,
      .deregister_height = 32,
      .unlock_height = 33,
      .last_paid_height = 34,
      .income_epoch = "e7",
      .income_epoch_sat = 35,
      .income_epoch_index = 36};
  gateway::RelayEntry unstaked = staked;
  unstaked.relay_id = "r2";
  unstaked.stake.reset();
  return {
      .height = 40, .relay_reward_active = true, .next_payee = "r1", .relays = {staked, unstaked}};
}

TEST(GatewayRecords, TheChainsRecordsCrossTheFaceAndBackWhole) {
  const gateway::NetworkParams params = full_params();
  const NetworkParams shown = network_params_as<NetworkParams>(params);
  EXPECT_EQ(shown.relay_min_stake_note, params.relay_min_stake_note);
  EXPECT_EQ(shown.splits, (std::vector<NetworkParamSplit>{{"aa", 60}, {"bb", 40}}));
  EXPECT_EQ(network_params_as<gateway::NetworkParams>(shown), params);

  const gateway::RelayList list = full_list();
  const RelayList listed = relay_list_as<RelayList>(list);
  ASSERT_EQ(listed.relays.size(), 2u);
  EXPECT_EQ(listed.relays[0].stake, (RelayStake{"tx", 3, "1.5", 150'000'000}));
  EXPECT_EQ(listed.relays[1].stake, std::nullopt);
  EXPECT_EQ(relay_list_as<gateway::RelayList>(listed), list);
}

}  // namespace
}  // namespace messenger_app::face
