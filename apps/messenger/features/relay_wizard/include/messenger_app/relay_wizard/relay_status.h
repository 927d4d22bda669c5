// What the wizard shows of the operator's relay and of the network: the stake requirement and
// unlock delay a gateway reports, the user's relay as the gateway's relay list has it (found
// by the payout address, not by the bound relay id), the position of the next block in the
// relay payout epoch, and the fee estimate of a stake. Pure functions over gateway answers;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_gateway_client/network_records.h"

namespace messenger_app::relay_wizard {

// The vsize the stake transaction is estimated at, in virtual bytes.
inline constexpr uint64_t kStakeFeeVbytes = 228;

struct RelayParams {
  static constexpr std::string_view kJsonName = "RelayParams";
  std::optional<uint64_t> min_stake_sat;  // none when the gateway names no registration stake
  std::optional<uint64_t> unlock_delay;

  static RelayParams from_network_params(const messenger_gateway_client::NetworkParams& params);

  template <class V>
  void fields(V& v) {
    v("min_stake_sat", min_stake_sat);
    v("unlock_delay", unlock_delay);
  }
  bool operator==(const RelayParams&) const = default;
};

// Empty when the gateway names the stake, else the reason it does not.
std::string relay_stake_note(const messenger_gateway_client::NetworkParams& params);

struct OnchainRelay {
  static constexpr std::string_view kJsonName = "OnchainRelay";
  std::string relay_id;
  std::string status;
  std::string payout_address;
  uint64_t stake_sat = 0;  // 0, "" and 0 when the entry has no stake
  std::string stake_txid;
  uint32_t stake_vout = 0;
  uint64_t register_height = 0;
  uint64_t deregister_height = 0;
  uint64_t unlock_height = 0;
  uint64_t income_epoch_sat = 0;
  uint64_t income_epoch_index = 0;

  // The status is "active" in any ASCII letter case, with nothing around it.
  bool is_active() const;

  template <class V>
  void fields(V& v) {
    v("relay_id", relay_id);
    v("status", status);
    v("payout_address", payout_address);
    v("stake_sat", stake_sat);
    v("stake_txid", stake_txid);
    v("stake_vout", stake_vout);
    v("register_height", register_height);
    v("deregister_height", deregister_height);
    v("unlock_height", unlock_height);
    v("income_epoch_sat", income_epoch_sat);
    v("income_epoch_index", income_epoch_index);
  }
  bool operator==(const OnchainRelay&) const = default;
};

// Of the entries paid to exactly this address, the first active one, else the first; nothing
// for an empty address.
std::optional<OnchainRelay> find_my_relay(const messenger_gateway_client::RelayList& list,
                                          std::string_view payout_address);

// The entry of this relay id (hex digits of either case); nothing when it is not listed.
std::optional<OnchainRelay> find_relay_by_id(const messenger_gateway_client::RelayList& list,
                                             std::string_view relay_id);

// Where the next block falls in the relay payout epoch. A stake is judged by the stake
// requirement of the epoch it is mined in, so one sent with fewer than `margin` blocks left
// may land in the next epoch under a higher requirement.
struct EpochWindow {
  static constexpr std::string_view kJsonName = "EpochWindow";
  int64_t next_height = 0;
  int64_t epoch_len = 0;
  int64_t boundary_height = 0;  // the first multiple of the length above next_height
  int64_t blocks_left = 0;      // 1 to epoch_len
  int64_t margin = 0;           // a quarter of the length, at most 10

  bool too_close() const { return blocks_left < margin; }

  template <class V>
  void fields(V& v) {
    v("next_height", next_height);
    v("epoch_len", epoch_len);
    v("boundary_height", boundary_height);
    v("blocks_left", blocks_left);
    v("margin", margin);
  }
  bool operator==(const EpochWindow&) const = default;
};

// EpochLengthUnknown when the gateway gives no positive epoch length. A negative tip counts as
// 0; heights saturate at the largest signed value.
base::Result<EpochWindow, RelayWizardError> epoch_window(
    const messenger_gateway_client::NetworkParams& params);

// max(fee_rate, 1) x 228, wrapping on overflow.
uint64_t estimate_stake_fee(uint64_t fee_rate);

// What the operator's status screen shows.
struct MyRelayStatus {
  static constexpr std::string_view kJsonName = "MyRelayStatus";
  std::optional<SavedBinding> bound;
  std::optional<OnchainRelay> on_chain;
  RelayParams params;
  std::string receive_address;
  std::string note;

  template <class V>
  void fields(V& v) {
    v("bound", bound);
    v("on_chain", on_chain);
    v("params", params);
    v("receive_address", receive_address);
    v("note", note);
  }
  bool operator==(const MyRelayStatus&) const = default;
};

}  // namespace messenger_app::relay_wizard
