/*
 * Decides whether the members a gateway shows may serve as the verified roster, and fetches them.
 * fetch_chain_roster asks for the roster at the boundary first and, on some refusals, for the
 * plain projection; either way the members end up in judge_roster, which gives a VerifiedRoster or
 * a ChainRosterError. Acceptance tells which rule let a roster in, a final anchor or the
 * unanchored window, and is Other beside an error.
 */
#include "messenger_relay_server/chain_roster_judgement.h"

#include <set>

#include "base/encoding.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_registration/roster.h"

namespace messenger_relay_server::chain_roster {

namespace {

namespace gw = messenger_gateway_client;
namespace rb = messenger_gateway_client::roster_boundary;
namespace roster = messenger_registration::roster;
using membership::IdentityKey;
using membership::VerifiedRoster;

ChainRosterError mismatch(std::string text) {
  return ChainRosterError{ChainRosterError::Kind::Mismatch, std::move(text)};
}

// Nullopt when the text is not the hex of exactly 32 bytes. anchor_disagreement turns that into a
// Mismatch, while judged_at just leaves anchor_root empty.
std::optional<std::array<uint8_t, 32>> root_of(const gw::RosterAnchor& anchor) {
  auto root = base::from_hex_fixed<32>(anchor.merkle_root_internal);
  if (!root) return std::nullopt;
  return *root;
}

// A final anchor commits to exactly this projection: its root, its size and its epoch.
std::optional<ChainRosterError> anchor_disagreement(const gw::VerifiedRosterMembers& members,
                                                    const gw::RosterAnchor& anchor) {
  const roster::Hash32 rebuilt = members.rebuilt_root();
  auto root = root_of(anchor);
  if (!root) return mismatch("merkle_root_internal якоря — не 32 байта hex");
  if (*root != rebuilt) {
    return mismatch("пересчитанный нами корень ростера не равен корню, который несёт якорь блока");
  }
  const gw::RosterSnapshot& snapshot = members.snapshot();
  if (anchor.member_count != snapshot.members.size()) {
    return mismatch("member_count якоря не равен числу членов проекции");
  }
  if (anchor.roster_epoch != snapshot.roster_epoch) {
    return mismatch("roster_epoch якоря не равна эпохе проекции");
  }
  return std::nullopt;
}

// The anchor's root and epoch are reported for refused rosters too, so a caller can still see
// which anchor the gateway named.
ChainRosterOutcome judged_at(const gw::VerifiedRosterMembers& members,
                             std::optional<int64_t> window, int64_t height) {
  Judgement judged = judge_roster(members, window, height);
  ChainRosterOutcome outcome{height, std::move(judged.verdict), judged.acceptance};
  if (const auto& anchor = members.snapshot().anchor) {
    outcome.anchor_root = root_of(*anchor);
    outcome.anchor_epoch = anchor->roster_epoch;
  }
  return outcome;
}

// A gateway error as a refusal text: its display text and, in parentheses, its debug form.
std::string full_text(const gw::GatewayError& error) {
  return gw::display(error) + " (" + gw::debug(error) + ")";
}

ChainRosterOutcome unavailable(std::string text) {
  return failed_outcome(ChainRosterError{ChainRosterError::Kind::Unavailable, std::move(text)});
}

}  // namespace

// For failures with no judged roster behind them, hence no height.
ChainRosterOutcome failed_outcome(ChainRosterError error) {
  return ChainRosterOutcome{std::nullopt, std::move(error), Acceptance::Other};
}

// Three steps, each able to refuse: the projection must be active or inside the window, its anchor
// depth must be admitted, and its members must be distinct. The height is the caller's choice, and
// for a boundary answer it is the boundary's and not the snapshot's.
Judgement judge_roster(const gw::VerifiedRosterMembers& members, std::optional<int64_t> window,
                       int64_t height) {
  const gw::RosterSnapshot& snapshot = members.snapshot();
  const auto refused = [](ChainRosterError error) {
    return Judgement{std::move(error), Acceptance::Other};
  };
  // The gateway's own reason wins; the argument is used only when that reason is empty.
  const auto reason = [&](std::string_view otherwise) {
    return snapshot.unverified_reason.empty() ? std::string(otherwise) : snapshot.unverified_reason;
  };
  // Inside the window an inactive projection goes on to the anchor check. The refusal names
  // snapshot.height, which need not equal the height judged at.
  if (!roster::unanchored_window_admits(window, height) && !snapshot.active) {
    return refused(
        ChainRosterError::not_active(snapshot.height, reason("правило TRST не активно")));
  }
  // A missing anchor stays nullopt instead of becoming 0, which keeps "no anchor" distinct from an
  // anchor with no confirmations yet.
  std::optional<int64_t> depth;
  if (snapshot.anchor) depth = snapshot.anchor->confirmations;
  Acceptance acceptance = Acceptance::Other;
  switch (roster::anchor_admission(depth, window, height)) {
    case roster::AnchorAdmission::Final:
      // The anchor's contents are compared only once it is final. This case and Shallow
      // dereference the anchor, so anchor_admission must give them only for a depth that is set.
      if (auto disagreement = anchor_disagreement(members, *snapshot.anchor)) {
        return refused(std::move(*disagreement));
      }
      acceptance = Acceptance::Anchored;
      break;
    case roster::AnchorAdmission::InWindow:
      acceptance = Acceptance::Window;
      break;
    case roster::AnchorAdmission::Unanchored:
      return refused(
          ChainRosterError{ChainRosterError::Kind::NoAnchor, reason("шлюз не назвал причину")});
    case roster::AnchorAdmission::Shallow:
      return refused(ChainRosterError::not_final(snapshot.anchor->confirmations));
  }
  VerifiedRoster verified;
  verified.epoch = snapshot.roster_epoch;
  std::set<IdentityKey> seen;
  for (const auto& member : members.members_v1()) {
    // A repeated relay_id refuses the whole roster instead of being dropped: with members A, B, A
    // the third insert fails and the two already copied are discarded.
    if (!seen.insert(member.relay_id).second) {
      return refused(mismatch("один relay_id зафиксирован в проекции дважды"));
    }
    verified.members.push_back(member.relay_id);
  }
  return Judgement{std::move(verified), acceptance};
}

ChainRosterOutcome outcome_of_projection(const gw::VerifiedRosterMembers& members,
                                         std::optional<int64_t> window) {
  return judged_at(members, window, members.snapshot().snapshot_height);
}

// The window is tested against the boundary height, although the answer's members carry a snapshot
// height of their own.
ChainRosterOutcome outcome_of_boundary(const rb::RosterBoundaryAnswer& answer,
                                       std::optional<int64_t> window) {
  return judged_at(answer.verified, window, answer.boundary_height);
}

// Judges the projection as usual, then rewrites the outcomes that only a boundary roster could
// settle. An anchored roster becomes a refusal that carries it, and NotFinal or Mismatch becomes a
// refusal that carries nothing. A roster accepted by the window, and the other errors, pass
// through unchanged.
ChainRosterOutcome outcome_without_boundary_route(const gw::VerifiedRosterMembers& members,
                                                  std::optional<int64_t> window,
                                                  std::string detail) {
  ChainRosterOutcome outcome = outcome_of_projection(members, window);
  if (const VerifiedRoster* roster = outcome.roster()) {
    // Only the boundary roster may decide once the anchor is final.
    if (outcome.acceptance == Acceptance::Anchored) {
      // The factory takes the roster by value, so *roster is copied before the assignment replaces
      // the verdict it came from.
      outcome.verdict = ChainRosterError::no_boundary_route(std::move(detail), *roster);
      outcome.acceptance = Acceptance::Other;
    }
    return outcome;
  }
  const auto kind = outcome.error()->kind;
  if (kind == ChainRosterError::Kind::NotFinal || kind == ChainRosterError::Kind::Mismatch) {
    outcome.verdict = ChainRosterError::no_boundary_route(std::move(detail), std::nullopt);
  }
  return outcome;
}

ChainRosterOutcome fetch_chain_roster(const ChainRosterConfig& config, std::stop_token stop) {
  auto client = roster_gateway_client(config);
  if (!client) return unavailable(door_refusal(config.gateway_url, client.error()));
  const auto& networks = roster::release_roster_networks();
  auto reply = client->roster_boundary(networks, stop);
  if (!reply) {
    return unavailable(rb::display(
        rb::BoundaryRefusal{rb::BoundaryRefusal::Kind::Failed, full_text(reply.error())}));
  }
  if (const auto* answer = std::get_if<rb::RosterBoundaryAnswer>(&*reply)) {
    return outcome_of_boundary(*answer, config.unanchored_until);
  }
  const auto& refusal = std::get<rb::BoundaryRefusal>(*reply);
  // Failed ends the fetch here. The other refusals lead to a second request for the members: after
  // NotYet the projection is judged on its own, otherwise the missing route limits what it may
  // decide.
  if (refusal.kind == rb::BoundaryRefusal::Kind::Failed) return unavailable(rb::display(refusal));
  auto members = client->roster_members(networks, std::move(stop));
  if (!members) return unavailable(gw::display(members.error()));
  if (refusal.kind == rb::BoundaryRefusal::Kind::NotYet) {
    return outcome_of_projection(*members, config.unanchored_until);
  }
  return outcome_without_boundary_route(*members, config.unanchored_until, refusal.text);
}

}  // namespace messenger_relay_server::chain_roster
