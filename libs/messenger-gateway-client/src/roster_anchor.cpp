/*
 * Turns an anchor as read from the wire into a `RosterAnchor`, refusing it as Malformed when a
 * basic check fails.
 */
#include "messenger_gateway_client/roster_anchor.h"

#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client {

base::Result<RosterAnchor, GatewayError> anchor_from_raw(RawRosterAnchor raw) {
  // Both heights must be zero or more and the coinbase txid must be 64 hex characters. The other
  // fields are carried over unchecked, so callers compare them themselves, as the boundary answer
  // does.
  if (raw.height < 0 || raw.snapshot_height < 0 || !is_hex64(raw.coinbase_txid)) {
    return base::fail(GatewayError(GatewayError::Kind::Malformed));
  }
  return RosterAnchor{.height = raw.height,
                      .block_hash = std::move(raw.block_hash),
                      .coinbase_txid = std::move(raw.coinbase_txid),
                      .roster_epoch = raw.roster_epoch,
                      .snapshot_height = raw.snapshot_height,
                      .member_count = raw.member_count,
                      .merkle_root = std::move(raw.merkle_root),
                      .merkle_root_internal = std::move(raw.merkle_root_internal),
                      .payload_hex = std::move(raw.payload_hex),
                      .confirmations = raw.confirmations,
                      .final = raw.final};
}

}  // namespace messenger_gateway_client
