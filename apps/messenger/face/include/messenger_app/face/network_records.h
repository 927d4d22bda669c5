// The chain gateways' answers on the network's economy and its staked relays, as the registration
// family's chain reads hand them out and the network family's stake rules take them back: the
// network's parameters and the relay list with each relay's stake. The relay list is shown to the
// page as the gateway named its fields. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_app::face {

struct NetworkParamSplit {
  std::string addr_hash;
  uint8_t pct = 0;
  bool operator==(const NetworkParamSplit&) const = default;
};

// The answer of "/network/params". The relay stake's floors are only for showing: the network
// family's stake rules say what a registration stakes.
struct NetworkParams {
  std::optional<std::string> network;
  int64_t activation_height = 0;
  int64_t tip_height = 0;
  bool active = false;
  uint64_t min_fee_find_sat = 0;
  uint64_t min_fee_ghost_sat = 0;
  std::vector<NetworkParamSplit> splits;
  std::optional<uint64_t> relay_min_stake_sat;
  std::optional<uint64_t> relay_min_stake_effective_sat;  // the stake at the next block
  std::optional<uint64_t> relay_min_stake_floor_sat;
  std::optional<std::string> relay_min_stake_note;
  std::optional<uint64_t> relay_unlock_delay;
  std::optional<int64_t> relay_payout_epoch;
  std::vector<int64_t> tavid_demand_bp;
  int64_t tavid_price_epoch = 0;
  bool commit_reveal_active = false;
  bool operator==(const NetworkParams&) const = default;
};

struct RelayStake {
  static constexpr std::string_view kJsonName = "RelayStake";
  std::string txid;
  uint32_t vout = 0;
  std::string amount;  // carried as given, not interpreted
  uint64_t amount_sat = 0;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("vout", vout);
    v("amount", amount);
    v("amount_sat", amount_sat);
  }
  bool operator==(const RelayStake&) const = default;
};

// One staked relay.
struct RelayEntry {
  static constexpr std::string_view kJsonName = "RelayEntry";
  std::string relay_id;
  std::string status;
  std::string payout_address;
  std::string payout_key_hash;
  std::string owner_key_hash;
  std::optional<RelayStake> stake;
  uint64_t register_height = 0;
  uint64_t deregister_height = 0;
  uint64_t unlock_height = 0;
  uint64_t last_paid_height = 0;
  std::string income_epoch;
  uint64_t income_epoch_sat = 0;
  uint64_t income_epoch_index = 0;

  template <class V>
  void fields(V& v) {
    v("relay_id", relay_id);
    v("status", status);
    v("payout_address", payout_address);
    v("payout_key_hash", payout_key_hash);
    v("owner_key_hash", owner_key_hash);
    v("stake", stake);
    v("register_height", register_height);
    v("deregister_height", deregister_height);
    v("unlock_height", unlock_height);
    v("last_paid_height", last_paid_height);
    v("income_epoch", income_epoch);
    v("income_epoch_sat", income_epoch_sat);
    v("income_epoch_index", income_epoch_index);
  }
  bool operator==(const RelayEntry&) const = default;
};

// The answer of "/network/relays".
struct RelayList {
  static constexpr std::string_view kJsonName = "RelayList";
  uint64_t height = 0;
  bool relay_reward_active = false;
  std::optional<std::string> next_payee;
  std::vector<RelayEntry> relays;

  template <class V>
  void fields(V& v) {
    v("height", height);
    v("relay_reward_active", relay_reward_active);
    v("next_payee", next_payee);
    v("relays", relays);
  }
  bool operator==(const RelayList&) const = default;
};

}  // namespace messenger_app::face
