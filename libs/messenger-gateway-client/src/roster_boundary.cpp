/*
 * Checks a roster answer for an epoch boundary and turns it into a verified member set and a typed
 * roster. `from_wire` drives the work: it parses the bytes, tests the answer against itself, the
 * caller's genesis and the anchor, and then has the member set verified. After that it sorts the
 * rows into accepted and refused members. A failed check ends the parse with Malformed or a roster
 * mismatch, so no partial answer is returned.
 */
#include "messenger_gateway_client/roster_boundary.h"

#include <utility>

#include "base/encoding.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client::roster_boundary {
namespace {

namespace roster = messenger_registration::roster;
using roster_v2::RosterV2;
using roster_v2::RosterV2Member;

GatewayError malformed() { return GatewayError(GatewayError::Kind::Malformed); }

// The answer's own statements against each other, the genesis, the chain's leaf version and
// the anchor; the attestation it carries.
base::Result<roster::TrstAttestation, GatewayError> checked_attestation(const RawBoundaryBody& body,
                                                                        const RosterAnchor& anchor,
                                                                        uint8_t version) {
  // The anchor is a separate object inside the same answer, so each value it shares with the body
  // must match. Hex goes through `same_hex`, and the member count is widened to 64 bits to compare
  // it with the body's signed count.
  const bool anchor_agrees =
      anchor.height == body.boundary_height && same_hex(anchor.block_hash, body.boundary_hash) &&
      same_hex(anchor.payload_hex, body.payload_hex) &&
      anchor.snapshot_height == body.snapshot_height && anchor.roster_epoch == body.roster_epoch &&
      int64_t{anchor.member_count} == body.member_count &&
      anchor.confirmations == body.confirmations;
  if (!anchor_agrees) {
    return base::fail(GatewayError::roster_mismatch(
        "the anchor of the boundary answer names another block or another attestation"));
  }
  const auto payload = unhex(body.payload_hex);
  if (!payload) return base::fail(malformed());
  const auto attestation = roster::parse_trst_payload(*payload);
  if (!attestation) {
    return base::fail(GatewayError::roster_mismatch("payload_hex is not an TRST attestation"));
  }
  // Compares the decoded payload with the plain fields around it. As the anchor's payload was
  // already matched with the body's, this ties the anchor, the attestation and the internal root
  // together.
  const bool attestation_agrees =
      attestation->version == version && attestation->roster_epoch == body.roster_epoch &&
      int64_t{attestation->snapshot_height} == body.snapshot_height &&
      int64_t{attestation->member_count} == body.member_count &&
      same_hex(base::to_hex(attestation->root), body.merkle_root_internal);
  if (!attestation_agrees) {
    return base::fail(GatewayError::roster_mismatch(
        "the boundary answer disagrees with the attestation it carries"));
  }
  return *attestation;
}

// Relies on `from_wire` having shown that `members` and `leaves_internal` have equal length, since
// both are indexed by the same `i`. The position in the answer becomes the member's index.
RosterSnapshot boundary_snapshot(const RawBoundaryBody& body, const RosterAnchor& anchor) {
  RosterSnapshot s;
  s.merkle_root = body.merkle_root;
  s.merkle_root_internal = body.merkle_root_internal;
  // The answer gives the display-order root once: the rebuilt root is compared with it.
  s.node_merkle_root = body.merkle_root;
  for (size_t i = 0; i < body.members.size(); ++i) {
    s.members.push_back({body.members[i].entry.relay_id, body.members[i].entry.payout_address,
                         body.leaves_internal[i], static_cast<uint32_t>(i)});
  }
  s.anchor = anchor;
  s.height = body.boundary_height;
  s.snapshot_height = body.snapshot_height;
  s.roster_epoch = body.roster_epoch;
  s.member_count = static_cast<uint32_t>(body.member_count);
  // These flags are set here and not read from the answer. `from_wire` has by now rejected an
  // inactive rule, and `checked_attestation` has matched the internal root with the anchored
  // payload.
  s.active = s.boundary = s.root_matches_node = true;
  s.root_matches_anchor = true;
  return s;
}

RosterV2 boundary_roster(const RawBoundaryBody& body, uint8_t version) {
  RosterV2 r;
  r.leaf_schema = "v" + std::to_string(version);
  r.leaf_schema_source = "gettrstroster.leaf_version";
  r.merkle_root = body.merkle_root;
  r.merkle_root_internal = body.merkle_root_internal;
  r.node_merkle_root = body.merkle_root;
  r.trep_source = kTrepSource;
  if (body.unit) r.unit = *body.unit;
  r.height = body.boundary_height;
  r.snapshot_height = body.snapshot_height;
  r.tip_height = body.tip_height;
  r.roster_epoch = body.roster_epoch;
  r.member_count = static_cast<uint32_t>(body.member_count);
  r.active = r.root_matches_node = true;
  return r;
}

}  // namespace

base::Result<RosterBoundaryAnswer, GatewayError> RosterBoundaryAnswer::from_wire(
    base::ByteView bytes, const roster::Hash32& genesis, const roster::RosterNetworks& networks) {
  auto body = wire_json::from_json<RawBoundaryBody>(bytes);
  if (!body) return base::fail(malformed());
  // The same bytes are parsed a second time for the rows, which `member_of` later takes next to
  // the typed entry of the same index.
  auto rows = wire_json::from_json<RawBoundaryRows>(bytes);
  if (!rows) return base::fail(malformed());
  const auto mismatch = [](std::string_view text) {
    return base::fail(GatewayError::roster_mismatch(text));
  };

  if (!body->active) return mismatch("the boundary answer says the rule is not active");
  if (body->trep_as_of != "boundary") return mismatch("trep_as_of is not the boundary");
  // The snapshot is taken one block before the boundary: boundary 100 needs snapshot 99. The lower
  // bound is tested first, so the subtraction cannot overflow.
  if (body->boundary_height < 1 || body->snapshot_height != body->boundary_height - 1) {
    return mismatch("snapshot_height is not boundary_height - 1");
  }
  const auto count = static_cast<uint64_t>(body->member_count);
  // The sign is tested first because a negative count, once cast, becomes a huge unsigned number.
  // A count of 3 needs three members, three leaves and three rows; the indexing below depends on
  // this.
  if (body->member_count < 0 || count != body->members.size() ||
      count != body->leaves_internal.size() || count != rows->members.size()) {
    return mismatch("member_count, members and leaves disagree in length");
  }
  for (const auto& leaf : body->leaves_internal) {
    if (!is_hex64(leaf)) return base::fail(malformed());
  }
  if (!same_hex(body->genesis_hash, display_hex(genesis))) {
    return mismatch("the boundary leaves are bound to another genesis");
  }
  // The version comes from the genesis and height on this side, and the answer has to match it; it
  // is not picked by the answer.
  const uint8_t version = roster::trst_leaf_version(genesis, body->boundary_height, networks);
  if (body->leaf_version != version) {
    return mismatch("leaf_version disagrees with the chain's version at this height");
  }
  auto anchor = TRY(anchor_from_raw(body->anchor));
  // Only success matters here; the attestation itself is not needed further on.
  TRY(checked_attestation(*body, anchor, version));

  auto snapshot = boundary_snapshot(*body, anchor);
  // Moves the members out of `body`, so the snapshot must be built before this line, and later
  // code reads them through `registry.relays`.
  const RosterRegistry registry{std::move(body->members)};
  auto verified =
      TRY(roster_members_verified_from_parts(std::move(snapshot), registry, genesis, networks));

  RosterV2 roster = boundary_roster(*body, version);
  for (size_t i = 0; i < registry.relays.size(); ++i) {
    auto member =
        TRY(member_of(static_cast<uint32_t>(i), registry.relays[i], std::move(rows->members[i]),
                      body->leaves_internal[i], body->tip_height));
    // A refused member does not fail the answer: it goes to `refused`, so accepted and refused
    // together make up the full member list. The record counters cover accepted members only, and
    // expired records are counted in both.
    if (auto* accepted = std::get_if<RosterV2Member>(&member)) {
      if (accepted->trep_anchor) {
        ++roster.trep_record_count;
        if (accepted->trep_anchor->expired) ++roster.trep_expired_count;
      }
      roster.members.push_back(std::move(*accepted));
    } else {
      roster.refused.push_back(std::get<roster_v2::RosterV2MemberRefused>(std::move(member)));
    }
  }
  // With no record among the accepted members, the roster is still returned, with a reason in
  // place of the data.
  roster.trep_available = roster.trep_record_count != 0;
  if (!roster.trep_available) {
    roster.trep_unavailable_reason = "на границе ни у одного члена не было записи TREP";
  }
  return RosterBoundaryAnswer{.boundary_hash = std::move(body->boundary_hash),
                              .selected_by = std::move(body->selected_by),
                              .anchor = std::move(anchor),
                              .verified = std::move(verified),
                              .roster = std::move(roster),
                              .boundary_height = body->boundary_height,
                              .tip_height = body->tip_height,
                              .confirmations = body->confirmations};
}

}  // namespace messenger_gateway_client::roster_boundary
