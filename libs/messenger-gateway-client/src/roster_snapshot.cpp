/*
 * Turns the gateway's JSON roster body into a RosterSnapshot, and fails as a whole if one part is
 * bad, so a partly filled snapshot never reaches the caller. The count and the members are checked
 * first; the summary fields are then moved across as served. The roots and the root_matches flags
 * are carried here, not recomputed.
 */
#include "messenger_gateway_client/roster_snapshot.h"

#include <limits>

#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client {

base::Result<RosterSnapshot, GatewayError> RosterSnapshot::from_wire(base::ByteView body) {
  const GatewayError malformed(GatewayError::Kind::Malformed);
  auto raw = wire_json::from_json<RawRosterSnapshot>(body);
  if (!raw) return base::fail(malformed);
  // The sign test comes first: cast to uint64_t, -1 would turn into a huge count.
  if (raw->member_count < 0 || static_cast<uint64_t>(raw->member_count) != raw->members.size()) {
    return base::fail(
        GatewayError::roster_mismatch("member_count disagrees with the number of members served"));
  }
  RosterSnapshot out;
  out.members.reserve(raw->members.size());
  for (auto& m : raw->members) {
    // index is narrowed to uint32_t below, where 4294967296 would become 0, so the range is
    // settled here.
    if (m.index < 0 || m.index > std::numeric_limits<uint32_t>::max() || !is_hex64(m.relay_id) ||
        !is_hex64(m.leaf_internal)) {
      return base::fail(malformed);
    }
    out.members.push_back({std::move(m.relay_id), std::move(m.payout_address),
                           std::move(m.leaf_internal), static_cast<uint32_t>(m.index)});
  }
  // An absent anchor leaves out.anchor empty, while one that is present but does not convert fails
  // the whole snapshot.
  if (raw->anchor) out.anchor = TRY(anchor_from_raw(std::move(*raw->anchor)));
  out.merkle_root = std::move(raw->merkle_root);
  out.merkle_root_internal = std::move(raw->merkle_root_internal);
  out.node_merkle_root = std::move(raw->node_merkle_root);
  out.unverified_reason = std::move(raw->unverified_reason);
  out.height = raw->height;
  out.snapshot_height = raw->snapshot_height;
  out.roster_epoch = raw->roster_epoch;
  out.member_count = static_cast<uint32_t>(raw->member_count);
  out.active = raw->active;
  out.boundary = raw->boundary;
  out.root_matches_node = raw->root_matches_node;
  out.root_matches_anchor = raw->root_matches_anchor;
  return out;
}

}  // namespace messenger_gateway_client
