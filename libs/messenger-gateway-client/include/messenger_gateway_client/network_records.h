// The gateway's answers on the network's economy and its staked relays: network parameters,
// the relay list with each relay's stake, relay payout epochs and one address's payouts, with
// the one rule by which the program learns a relay's registration stake. Amounts are read in
// the lenient form (a canonical decimal string or a JSON integer) and written as JSON
// integers. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/amount.h"

namespace messenger_gateway_client {

struct NetworkParamSplit {
  static constexpr std::string_view kJsonName = "NetworkParamSplit";
  std::string addr_hash;
  uint8_t pct = 0;

  template <class V>
  void fields(V& v) {
    v("addr_hash", addr_hash);
    v("pct", pct);
  }
  bool operator==(const NetworkParamSplit&) const = default;
};

// What a relay registration must stake is not known: the gateway did not name the effective
// stake. The floor and the note are only for showing.
struct RelayStakeUnknown {
  std::optional<uint64_t> floor_to_show;
  std::optional<std::string> note;
  bool operator==(const RelayStakeUnknown&) const = default;
};

std::string display(const RelayStakeUnknown& unknown);

// The answer of "/network/params". `network` is also read under the name "chain_id"; an answer
// giving both is refused.
struct NetworkParams {
  std::optional<std::string> network;
  int64_t activation_height = 0;
  int64_t tip_height = 0;
  bool active = false;
  uint64_t min_fee_find_sat = 0;
  uint64_t min_fee_ghost_sat = 0;
  std::vector<NetworkParamSplit> splits;
  std::optional<uint64_t> relay_min_stake_sat;            // a floor, never the stake
  std::optional<uint64_t> relay_min_stake_effective_sat;  // the stake at the next block
  std::optional<uint64_t> relay_min_stake_floor_sat;
  std::optional<std::string> relay_min_stake_note;
  std::optional<uint64_t> relay_unlock_delay;
  std::optional<int64_t> relay_payout_epoch;
  std::vector<int64_t> tavid_demand_bp;
  int64_t tavid_price_epoch = 0;
  bool commit_reveal_active = false;

  // The effective stake; the floors never stand in for it.
  base::Result<uint64_t, RelayStakeUnknown> relay_registration_stake_sat() const;
  bool operator==(const NetworkParams&) const = default;
};

// One JSON text read as NetworkParams; the reader's message on any fault.
base::Result<NetworkParams, std::string> network_params_from_json(base::ByteView text);

struct RelayStake {
  static constexpr std::string_view kJsonName = "RelayStake";
  std::string txid;
  uint32_t vout = 0;
  std::string amount;  // carried as given, not interpreted
  uint64_t amount_sat = 0;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("vout", vout, wire_json::defaulted);
    v("amount", amount, wire_json::defaulted);
    v("amount_sat", amount_sat, wire_json::defaulted, sat_lenient);
  }
  bool operator==(const RelayStake&) const = default;
};

// One staked relay. Records that embed a relay entry flat in their own object call `fields`
// with their visitor.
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
    v("payout_address", payout_address, wire_json::defaulted);
    v("payout_key_hash", payout_key_hash, wire_json::defaulted);
    v("owner_key_hash", owner_key_hash, wire_json::defaulted);
    v("stake", stake);
    v("register_height", register_height, wire_json::defaulted);
    v("deregister_height", deregister_height, wire_json::defaulted);
    v("unlock_height", unlock_height, wire_json::defaulted);
    v("last_paid_height", last_paid_height, wire_json::defaulted);
    v("income_epoch", income_epoch, wire_json::defaulted);
    v("income_epoch_sat", income_epoch_sat, wire_json::defaulted, sat_lenient);
    v("income_epoch_index", income_epoch_index, wire_json::defaulted);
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
    v("height", height, wire_json::defaulted);
    v("relay_reward_active", relay_reward_active, wire_json::defaulted);
    v("next_payee", next_payee);
    v("relays", relays, wire_json::defaulted);
  }
  bool operator==(const RelayList&) const = default;
};

struct EpochPerRelay {
  static constexpr std::string_view kJsonName = "EpochPerRelay";
  std::string payout_address;
  uint64_t amount_sat = 0;

  template <class V>
  void fields(V& v) {
    v("payout_address", payout_address, wire_json::defaulted);
    v("amount_sat", amount_sat, wire_json::defaulted, sat_lenient);
  }
  bool operator==(const EpochPerRelay&) const = default;
};

// One element of the answer of "/network/relay-epochs".
struct RelayEpoch {
  static constexpr std::string_view kJsonName = "RelayEpoch";
  uint64_t epoch_index = 0;
  uint64_t start_height = 0;
  uint64_t end_height = 0;
  uint64_t total_paid_sat = 0;
  uint64_t relay_count = 0;
  std::vector<EpochPerRelay> per_relay;

  template <class V>
  void fields(V& v) {
    v("epoch_index", epoch_index, wire_json::defaulted);
    v("start_height", start_height, wire_json::defaulted);
    v("end_height", end_height, wire_json::defaulted);
    v("total_paid_sat", total_paid_sat, wire_json::defaulted, sat_lenient);
    v("relay_count", relay_count, wire_json::defaulted);
    v("per_relay", per_relay, wire_json::defaulted);
  }
  bool operator==(const RelayEpoch&) const = default;
};

struct PayoutItem {
  static constexpr std::string_view kJsonName = "PayoutItem";
  uint64_t height = 0;
  uint64_t amount_sat = 0;
  uint64_t epoch_index = 0;

  template <class V>
  void fields(V& v) {
    v("height", height, wire_json::defaulted);
    v("amount_sat", amount_sat, wire_json::defaulted, sat_lenient);
    v("epoch_index", epoch_index, wire_json::defaulted);
  }
  bool operator==(const PayoutItem&) const = default;
};

// The answer of "/network/relay-payouts".
struct RelayPayouts {
  static constexpr std::string_view kJsonName = "RelayPayouts";
  std::string address;
  uint64_t total_paid_sat = 0;
  std::vector<PayoutItem> payouts;

  template <class V>
  void fields(V& v) {
    v("address", address, wire_json::defaulted);
    v("total_paid_sat", total_paid_sat, wire_json::defaulted, sat_lenient);
    v("payouts", payouts, wire_json::defaulted);
  }
  bool operator==(const RelayPayouts&) const = default;
};

}  // namespace messenger_gateway_client
