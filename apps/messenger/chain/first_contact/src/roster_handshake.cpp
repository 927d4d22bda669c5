/*
 * Judges roster answers from several gateways and builds from them one accepted network and the
 * swarm to contact. Answers are first checked one by one against the chain; those that pass become
 * claims, and the others become refusals with a reason. The claims then go to the bootstrap
 * handshake together with one relay entry per member, and only after it agrees are endpoints and
 * TLS pins collected. Member details come from the first claim's roster, while epoch, root and
 * snapshot height are gathered from every claim.
 */
#include "messenger_app/first_contact/roster_handshake.h"

#include <algorithm>

#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_registration/bootstrap.h"

namespace messenger_app::first_contact {

namespace bh = messenger_registration::bootstrap_handshake;
using Error = RosterHandshakeError;
using messenger_gateway_client::roster_v2::RosterV2;
using messenger_gateway_client::roster_v2::RosterV2Member;

namespace {

constexpr uint64_t kClaimsNeeded = 2;

base::Failure<Error> too_few(std::vector<SourceRefusal> refusals, size_t usable) {
  return base::fail(Error{Error::TooFewClaims{std::move(refusals), usable, kClaimsNeeded}});
}

}  // namespace

// Success with an empty value means the member has no boundary anchor to use, either because the
// roster has another source or because the record is absent. Failure is kept for a record that is
// present but cannot be read.
base::Result<std::optional<DescriptorAnchor>, RosterHandshakeError> boundary_anchor_of(
    std::string_view trep_source, const RosterV2Member& member) {
  if (trep_source != messenger_gateway_client::roster_boundary::kTrepSource ||
      !member.trep_anchor) {
    return std::optional<DescriptorAnchor>();
  }
  auto anchor = member.trep_anchor->descriptor_anchor(member.placement.relay_id);
  if (!anchor) {
    return base::fail(
        Error{Error::BoundaryTrepUnreadable{member.relay_id_hex(), std::move(anchor.error())}});
  }
  return std::optional(std::move(*anchor));
}

base::Result<AcceptedNetwork, RosterHandshakeError> handshake_from_answers(
    std::span<const GatewayRosterClaim> claims, std::span<const SignedRelayDescriptor> descriptors,
    std::string_view mailbox, std::string_view chain_id) {
  // Checked here as well as in chain_handshake_from_answers, since this function can be called
  // with claims directly. No refusals are known at this point, so the error lists none.
  if (claims.size() < kClaimsNeeded) return too_few({}, claims.size());

  std::vector<messenger_registration::bootstrap::RosterClaim> roster_claims;
  uint64_t height = 0;
  for (const auto& claim : claims) {
    const auto root = hex32_internal(claim.roster.merkle_root_internal);
    if (!root) {
      return base::fail(Error{Error::RootNotHex{claim.gateway, claim.roster.merkle_root_internal}});
    }
    roster_claims.push_back(
        {claim.gateway, claim.roster.roster_epoch, *root, uint64_t(claim.roster.snapshot_height)});
    // The highest tip among the claims is used, with negative values raised to zero before the
    // unsigned cast. Tips of -1, 100 and 98 give 100; without the clamp, -1 would turn into the
    // largest 64-bit value and win.
    height = std::max<uint64_t>(height, uint64_t(std::max<int64_t>(claim.roster.tip_height, 0)));
  }

  const RosterV2& roster = claims.front().roster;
  std::vector<bh::RelayEntry> entries;
  for (const auto& member : roster.members) {
    auto anchor = TRY(boundary_anchor_of(roster.trep_source, member));
    auto descriptor = descriptor_of_member(member, anchor, descriptors);
    // The empty misses and zero asked are placeholders that told_by fills in when a harvest's
    // account is available.
    if (!descriptor) return base::fail(Error{Error::NoDescriptor{member.relay_id_hex(), {}, 0}});
    auto entry =
        bh::RelayEntry::from_roster_member(std::move(*descriptor), member.placement, anchor);
    if (!entry) return base::fail(Error{std::move(entry.error())});
    entries.push_back(std::move(*entry));
  }

  auto agreed = bh::handshake(roster_claims, entries, height, chain_id, mailbox);
  if (!agreed) return base::fail(Error{std::move(agreed.error())});
  return AcceptedNetwork{std::move(*agreed), height};
}

base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake_from_answers(
    std::span<const ChainRosterAnswer> answers, std::vector<SourceRefusal> refusals,
    std::span<const SignedRelayDescriptor> descriptors, const UnanchoredWindowAtTip& window,
    std::string_view mailbox, std::string_view chain_id) {
  std::vector<GatewayRosterClaim> claims;
  // Ends up true only if every answer that passed was judged final. Refused answers do not affect
  // it, and one passing answer that is not final clears it for the whole contact.
  bool all_final = true;
  for (const auto& answer : answers) {
    auto judged = verify_chain_answer(answer, window);
    if (!judged) {
      refusals.push_back({answer.gateway, display(judged.error())});
      continue;
    }
    claims.push_back({answer.gateway, answer.roster});
    all_final = all_final && *judged;
  }
  // Tested before the handshake so that the error carries the collected refusals. With three
  // answers and two refused, it reports one usable claim of the two needed.
  if (claims.size() < kClaimsNeeded) return too_few(std::move(refusals), claims.size());

  ChainFirstContact contact{
      .accepted = TRY(handshake_from_answers(claims, descriptors, mailbox, chain_id)),
      .anchors_final = all_final};
  const RosterV2& roster = claims.front().roster;
  for (const auto& member : roster.members) {
    // The handshake accepted every member, so a record that does not read only means no anchor.
    const auto anchor = boundary_anchor_of(roster.trep_source, member);
    auto descriptor = descriptor_of_member(member, anchor ? *anchor : std::nullopt, descriptors);
    if (!descriptor) continue;
    auto endpoint = std::move(descriptor->descriptor.endpoint);
    const auto& relay_id = member.placement.relay_id;
    // The member's relay id and placement id overwrite whatever the descriptor's endpoint held in
    // these fields, so the swarm follows the roster.
    endpoint.relay_pubkey.assign(relay_id.begin(), relay_id.end());
    endpoint.placement_id = member.placement.placement_id;
    contact.swarm.push_back(std::move(endpoint));
    // Pins are added only for members whose descriptor carries this value, so the list can be
    // shorter than the swarm and must be matched by relay id, not by position.
    if (descriptor->tls_spki_next)
      contact.tls_pins.emplace_back(relay_id, *descriptor->tls_spki_next);
  }
  return contact;
}

}  // namespace messenger_app::first_contact
