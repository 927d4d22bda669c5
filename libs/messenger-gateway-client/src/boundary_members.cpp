/*
 * Joins a relay's registry row with its boundary row into one BoundaryMember. A malformed service
 * key hash fails the whole call, whereas a placement that does not pass the wire check yields a
 * successful result holding a refused member with its index and error. Only after that check is
 * the full member filled in.
 */
#include <string>
#include <utility>

#include "base/utf8.h"
#include "messenger_gateway_client/roster_boundary.h"

namespace messenger_gateway_client::roster_boundary {
namespace {

using roster_v2::RosterV2Member;

// A registration block hash that no v2 placement can come from.
bool empty_block_hash(const std::optional<std::string>& text) {
  if (!text) return true;
  const auto trimmed = base::trim(*text);
  return trimmed.empty() || trimmed == std::string(64, '0');
}

}  // namespace

base::Result<BoundaryMember, GatewayError> member_of(uint32_t index, const RosterRegistryRow& row,
                                                     RawBoundaryRow boundary_row,
                                                     const std::string& leaf_internal,
                                                     int64_t tip_height) {
  // An absent hash and an empty one mean different things, so both are told apart before parsing;
  // only a non-empty text that does not parse is an error.
  roster_v2::ServiceKeyStatus service_key;
  if (!row.service_key_hash) {
    service_key =
        roster_v2::ServiceKeyUnavailable{"узел не назвал service_key_hash в ростере границы"};
  } else if (row.service_key_hash->empty()) {
    service_key = roster_v2::ServiceKeyNone{"реле зарегистрировано TREL v1"};
  } else if (auto hash = roster_v2::parse_hash160(*row.service_key_hash)) {
    service_key = roster_v2::ServiceKeyKnown{*hash};
  } else {
    return base::fail(
        GatewayError::roster_mismatch("service_key_hash is neither the empty string nor 40 hex"));
  }

  const bool old_record = empty_block_hash(row.registration_block_hash);
  messenger_registration::relays::RosterMemberV2Wire wire;
  wire.index = index;
  wire.relay_id = row.entry.relay_id;
  // For an old record any placement id in the boundary row is dropped and a reason is given
  // instead, so the two never appear together.
  if (!old_record) wire.placement_id = std::move(boundary_row.placement_id);
  wire.placement_source = "node-v1";
  if (old_record) {
    wire.placement_unavailable_reason = "запись реле старше листа v2: нулевой прообраз блока";
  }

  std::optional<roster_v2::RosterTrep> trep;
  // `boundary_row` is held by value, so its texts can be moved out. The record still counts as
  // live at its last height: with valid_until_height 100 it is not expired at tip 100, but is at
  // tip 101.
  if (auto& t = boundary_row.trep) {
    trep = roster_v2::RosterTrep{.seq = t->seq,
                                 .valid_until_height = t->valid_until_height,
                                 .expired = t->valid_until_height < tip_height,
                                 .tip_height = tip_height,
                                 .addr_type = std::move(t->addr_type),
                                 .addr = std::move(t->addr),
                                 .port = t->port,
                                 .anchor_hash = std::move(t->anchor_hash),
                                 .spki_next = std::move(t->spki_next),
                                 .height = t->height,
                                 .depth = t->depth,
                                 .source = std::string(kTrepSource)};
  }

  auto placed = wire.check();
  if (!placed) {
    // relay_id is moved out of `wire` only now, after check() has read it.
    return BoundaryMember{roster_v2::RosterV2MemberRefused{std::move(wire.relay_id), index,
                                                           std::move(placed.error())}};
  }
  RosterV2Member m;
  // A row without a stake is reported as 0, not refused.
  m.stake_sat = row.entry.stake ? row.entry.stake->amount_sat : 0;
  m.payout_address = row.entry.payout_address;
  m.leaf_internal = leaf_internal;
  m.service_key_hash = std::move(service_key);
  // These two fields are copies, since `trep` itself is moved into trep_anchor just below and must
  // stay whole until then.
  if (trep) {
    m.descriptor_hash = trep->anchor_hash;
    m.spki_next = trep->spki_next;
  } else {
    m.trep_unavailable_reason = "на границе у реле не было записи TREP";
  }
  m.trep_anchor = std::move(trep);
  m.placement = *placed;
  return BoundaryMember{std::move(m)};
}

}  // namespace messenger_gateway_client::roster_boundary
