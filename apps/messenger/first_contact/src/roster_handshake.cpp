#include "messenger_app/first_contact/roster_handshake.h"

#include <algorithm>

#include "base/debug_text.h"
#include "base/overloaded.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_registration/bootstrap.h"

namespace messenger_app::first_contact {

namespace bh = messenger_registration::bootstrap_handshake;
using Error = RosterHandshakeError;
using messenger_gateway_client::roster_v2::RosterV2;
using messenger_gateway_client::roster_v2::RosterV2Member;

namespace {

constexpr uint64_t kClaimsNeeded = 2;

std::string debug_list(const std::vector<SourceRefusal>& refusals) {
  std::string out = "[";
  for (size_t i = 0; i < refusals.size(); ++i) {
    if (i) out += ", ";
    out += "(" + base::debug_quoted(refusals[i].source) + ", " +
           base::debug_quoted(refusals[i].reason) + ")";
  }
  return out + "]";
}

std::string no_descriptor_text(const Error::NoDescriptor& e) {
  std::string out =
      "у реле " + e.relay + " нет дескриптора ни на одном якоре — разместить ящик по нему нечем";
  if (!e.misses.empty()) {
    out += "; список дескрипторов не отдали " + std::to_string(e.misses.size()) + " из " +
           std::to_string(e.asked) + " якорей:";
    for (const auto& miss : e.misses) {
      out += " [" + miss.anchor + " " + miss.reason + ", попыток " + std::to_string(miss.attempts) +
             "]";
    }
  } else if (e.asked != 0) {
    out += "; " + std::to_string(e.asked) + " якорей ответили списком, но реле среди них нет";
  }
  return out;
}

base::Failure<Error> too_few(std::vector<SourceRefusal> refusals, size_t usable) {
  return base::fail(Error{Error::TooFewClaims{std::move(refusals), usable, kClaimsNeeded}});
}

}  // namespace

std::string display(const RosterHandshakeError& error) {
  return std::visit(
      base::Overloaded{
          [](const Error::TooFewClaims& e) {
            return "пригодных заявлений о ростере " + std::to_string(e.usable) + ", нужно " +
                   std::to_string(e.needed) + "; отказы: " + debug_list(e.refusals);
          },
          [](const Error::RootNotHex& e) {
            return e.source +
                   " назвал корень ростера не 32 байтами hex: " + base::debug_quoted(e.root);
          },
          [](const Error::NoDescriptor& e) { return no_descriptor_text(e); },
          [](const Error::BoundaryTrepUnreadable& e) {
            return "запись TREP реле " + e.relay + " на границе не разбирается: " + e.detail;
          },
          [](const Error::Refused& e) { return bh::display(e); },
          [](const Error::Cancelled&) -> std::string { return "рукопожатие с сетью остановлено"; }},
      error.value);
}

RosterHandshakeError RosterHandshakeError::told_by(RosterHandshakeError error,
                                                   const DescriptorHarvest& harvest) {
  if (auto* missing = std::get_if<NoDescriptor>(&error.value)) {
    missing->misses = harvest.misses;
    missing->asked = harvest.asked;
  }
  return error;
}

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
    height = std::max<uint64_t>(height, uint64_t(std::max<int64_t>(claim.roster.tip_height, 0)));
  }

  const RosterV2& roster = claims.front().roster;
  std::vector<bh::RelayEntry> entries;
  for (const auto& member : roster.members) {
    auto anchor = TRY(boundary_anchor_of(roster.trep_source, member));
    auto descriptor = descriptor_of_member(member, anchor, descriptors);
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
    endpoint.relay_pubkey.assign(relay_id.begin(), relay_id.end());
    endpoint.placement_id = member.placement.placement_id;
    contact.swarm.push_back(std::move(endpoint));
    if (descriptor->tls_spki_next)
      contact.tls_pins.emplace_back(relay_id, *descriptor->tls_spki_next);
  }
  return contact;
}

}  // namespace messenger_app::first_contact
