/*
 * Turns the gateway's network parameters and relay list into what the wizard decides on: the stake
 * terms, the operator's own relay and the position in the payout epoch. Everything is computed
 * from the records passed in, with no requests and no stored state. The relay searches return
 * copies, so a result stays valid after the list is gone.
 */
#include "messenger_app/relay_wizard/relay_status.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace messenger_app::relay_wizard {

namespace gw = messenger_gateway_client;

RelayParams RelayParams::from_network_params(const gw::NetworkParams& params) {
  RelayParams out;
  // When the gateway does not tell the stake, the field keeps its default and relay_stake_note
  // supplies the reason.
  if (auto stake = params.relay_registration_stake_sat()) out.min_stake_sat = *stake;
  out.unlock_delay = params.relay_unlock_delay;
  return out;
}

std::string relay_stake_note(const gw::NetworkParams& params) {
  auto stake = params.relay_registration_stake_sat();
  if (stake) return {};
  return gw::display(stake.error());
}

bool OnchainRelay::is_active() const {
  constexpr std::string_view kActive = "active";
  // Equal length is required first, which also keeps status[i] in range. ASCII capitals are then
  // folded, so "ACTIVE" matches and "inactive" does not.
  if (status.size() != kActive.size()) return false;
  for (size_t i = 0; i < kActive.size(); ++i) {
    char c = status[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kActive[i]) return false;
  }
  return true;
}

namespace {

OnchainRelay onchain_copy(const gw::RelayEntry& entry) {
  OnchainRelay out{.relay_id = entry.relay_id,
                   .status = entry.status,
                   .payout_address = entry.payout_address,
                   .register_height = entry.register_height,
                   .deregister_height = entry.deregister_height,
                   .unlock_height = entry.unlock_height,
                   .income_epoch_sat = entry.income_epoch_sat,
                   .income_epoch_index = entry.income_epoch_index};
  // Without a stake record stake_txid stays empty, which callers read as no output to exclude.
  if (entry.stake) {
    out.stake_sat = entry.stake->amount_sat;
    out.stake_txid = entry.stake->txid;
    out.stake_vout = entry.stake->vout;
  }
  return out;
}

}  // namespace

std::optional<OnchainRelay> find_relay_by_id(const gw::RelayList& list,
                                             std::string_view relay_id) {
  for (const gw::RelayEntry& entry : list.relays) {
    if (base::ascii_lower(entry.relay_id) == base::ascii_lower(relay_id)) return onchain_copy(entry);
  }
  return std::nullopt;
}

// Prefers an active relay over earlier entries for the same address: with a retired entry first
// and an active one second, the second is returned. If none is active, the first match is.
std::optional<OnchainRelay> find_my_relay(const gw::RelayList& list,
                                          std::string_view payout_address) {
  // Otherwise an entry without a payout address would match an empty one and pass for the
  // operator's.
  if (payout_address.empty()) return std::nullopt;
  std::optional<OnchainRelay> first;
  for (const gw::RelayEntry& entry : list.relays) {
    if (entry.payout_address != payout_address) continue;
    OnchainRelay relay = onchain_copy(entry);
    if (relay.is_active()) return relay;
    if (!first) first = std::move(relay);
  }
  return first;
}

// Works from the next block, not the tip, since that is the earliest one a transaction can enter.
// With length 100 and tip 249, next is 250, r is 50 and start is 200, so the boundary is 300, 50
// blocks are left and the margin is min(25, 10) = 10. At tip 299, next is 300 and a full 100
// blocks are left.
base::Result<EpochWindow, RelayWizardError> epoch_window(const gw::NetworkParams& params) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Zero must be refused here because the length is the divisor below.
  if (!params.relay_payout_epoch || *params.relay_payout_epoch <= 0)
    return base::fail(RelayWizardError::epoch_length_unknown());
  const int64_t length = *params.relay_payout_epoch;
  const int64_t tip = std::max<int64_t>(params.tip_height, 0);
  const int64_t next = tip == kMax ? kMax : tip + 1;
  const int64_t r = next % length;
  const int64_t start = next - r;
  // Near the largest height the boundary would not fit; it saturates like the next height.
  const int64_t boundary = start > kMax - length ? kMax : start + length;
  return EpochWindow{.next_height = next,
                     .epoch_len = length,
                     .boundary_height = boundary,
                     .blocks_left = length - r,
                     .margin = std::min<int64_t>(length / 4, 10)};
}

uint64_t estimate_stake_fee(uint64_t fee_rate) {
  // A rate of 0 counts as 1, so the estimate is never zero for want of a rate.
  return std::max<uint64_t>(fee_rate, 1) * kStakeFeeVbytes;
}

}  // namespace messenger_app::relay_wizard
