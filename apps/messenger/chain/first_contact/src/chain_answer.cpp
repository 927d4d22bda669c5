/*
 * Decides whether one gateway's roster answer may be used, and whether it rests on a final anchor
 * or only on the unanchored window. The window and the anchor evidence are first reduced to plain
 * numbers for the admission rule. A final anchor must then match its attestation, and an answer
 * admitted either way must have its placements bound to the member set. The first check that fails
 * ends the judgement with a refusal, which can be turned into the user's text.
 */
#include "messenger_app/first_contact/chain_answer.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/overloaded.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_gateway_client/roster_boundary.h"

namespace messenger_app::first_contact {

namespace roster = messenger_registration::roster;
using Refusal = ChainRosterRefusal;

namespace {

// The window as the admission rule reads it: its end and the verified tip when one was
// judged, the end alone for the refusal's text otherwise.
struct WindowFacts {
  std::optional<int64_t> admits_until;  // Open or Closed only
  int64_t tip = 0;                      // capped at the largest signed 64-bit value
  std::optional<uint64_t> verified_tip;
  std::optional<int64_t> window_until;
};

// Flattens the window's four cases. Only Open and Closed fill `admits_until`; without a verified
// tip the end is kept for the refusal's text alone, and the zero in `tip` is then no real height.
WindowFacts facts_of(const UnanchoredWindowAtTip& window) {
  using W = UnanchoredWindowAtTip;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  const auto judged = [&](int64_t until, uint64_t tip) {
    // The cap keeps a huge tip from turning negative: 2^63 becomes 2^63 - 1 for the rule, while
    // `verified_tip` keeps the uncapped number for the text.
    return WindowFacts{until, int64_t(std::min(tip, kMax)), tip, until};
  };
  return std::visit(base::Overloaded{[&](const W::Open& w) { return judged(w.until, w.tip); },
                                     [&](const W::Closed& w) { return judged(w.until, w.tip); },
                                     [](const W::NoVerifiedTip& w) {
                                       return WindowFacts{.window_until = w.until};
                                     },
                                     [](const W::NoWindow&) { return WindowFacts{}; }},
                    window.value);
}

// Ties the answer to the proven attestation in three steps: the members must be covered by it, the
// epochs must be equal, and for a boundary roster the heights too.
base::Result<void, Refusal> check_attestation(const ChainRosterAnswer& answer,
                                              const roster::TrstAttestation& attestation) {
  const auto mismatch = [](std::string text) {
    return base::fail(Refusal{Refusal::AttestationMismatch{std::move(text)}});
  };
  if (auto covered = answer.members.verify_attestation(attestation); !covered) {
    return mismatch(std::string(covered.error()));
  }
  const auto& snapshot = answer.members.snapshot();
  if (attestation.roster_epoch != snapshot.roster_epoch) {
    return mismatch("эпоха аттестации " + std::to_string(attestation.roster_epoch) +
                    " не равна эпохе снимка " + std::to_string(snapshot.roster_epoch));
  }
  // Heights are compared only when the roster was read at the boundary. With an attestation at
  // 1000 and a snapshot at 1010, a boundary roster is refused, while one from another source
  // passes this step.
  if (answer.roster.trep_source == messenger_gateway_client::roster_boundary::kTrepSource &&
      int64_t{attestation.snapshot_height} != snapshot.snapshot_height) {
    return mismatch("аттестация снята на высоте " + std::to_string(attestation.snapshot_height) +
                    ", ростер границы на " + std::to_string(snapshot.snapshot_height));
  }
  return {};
}

// Shows that the roster answer speaks of exactly the verified members. `final` plays no part in
// the checks; it is handed back as the result once they pass.
base::Result<bool, Refusal> check_placements(const ChainRosterAnswer& answer, bool final) {
  const auto unbound = [](std::string text) {
    return base::fail(Refusal{Refusal::PlacementsUnbound{std::move(text)}});
  };
  const auto& members = answer.members;
  const auto& roster_answer = answer.roster;
  if (auto placed = members.check_placements(roster_answer); !placed) {
    return unbound(messenger_gateway_client::display(placed.error()));
  }
  const uint32_t snapshot_epoch = members.snapshot().roster_epoch;
  if (roster_answer.roster_epoch != snapshot_epoch) {
    return unbound("эпоха roster/v2 " + std::to_string(roster_answer.roster_epoch) +
                   " не равна эпохе проверенного снимка " + std::to_string(snapshot_epoch));
  }
  const auto root = hex32_internal(roster_answer.merkle_root_internal);
  // A root that does not read as hex is refused with the same text as one that differs.
  if (!root || *root != members.rebuilt_root()) {
    return unbound("корень roster/v2 не равен корню, пересчитанному из прообразов");
  }

  std::set<Hash32> verified;
  for (const auto& member : members.members_v1()) verified.insert(member.relay_id);
  std::set<Hash32> walked;
  // True only for a readable id that is a verified member and was not seen before. Both lists
  // share `walked`, so a relay named as member and again as refused fails too.
  const auto walk = [&](const std::optional<Hash32>& relay) {
    return relay && verified.contains(*relay) && walked.insert(*relay).second;
  };
  const bool bound =
      std::ranges::all_of(roster_answer.members,
                          [&](const auto& m) { return walk(m.placement.relay_id); }) &&
      std::ranges::all_of(roster_answer.refused,
                          [&](const auto& r) { return walk(hex32_internal(r.relay_id)); });
  if (!bound) return unbound("roster/v2 называет реле вне проверенного состава (или дважды)");
  const size_t named = roster_answer.members.size() + roster_answer.refused.size();
  // Every id walked was distinct and verified, so equal counts mean equal sets. With A, B and C
  // verified, naming A and B alone passes the walk but stops here, 2 against 3; listing C as
  // refused completes it.
  if (named != verified.size()) {
    return unbound("roster/v2 называет " + std::to_string(named) + " реле, проверенный состав — " +
                   std::to_string(verified.size()));
  }
  // Reached with no members only when the answer names none either; otherwise the count above has
  // already refused it.
  if (verified.empty()) return base::fail(Refusal{Refusal::EmptyRoster{}});
  return final;
}

}  // namespace

std::string display(const ChainRosterRefusal& refusal) {
  return std::visit(
      base::Overloaded{
          [](const Refusal::EmptyRoster&) -> std::string { return "проверенный ростер цепи пуст"; },
          [](const Refusal::AttestationMismatch& r) {
            return "ростер не сходится с якорем TRST цепи: " + r.text;
          },
          [](const Refusal::NoUsableAnchor& r) {
            const std::string head = "у ростера нет годного якоря (" + r.reason + "), а ";
            // The missing fields choose the text: no end means no window, an end without a tip
            // means nothing to judge it by, and both together give the comparison.
            if (!r.window_until) return head + "окна без якоря у этой цепи нет";
            const std::string until = std::to_string(*r.window_until);
            if (!r.verified_tip) {
              return head + "проверенной по заголовкам вершины нет — окно без якоря D-374 (до " +
                     until + ") судить нечем";
            }
            return head + "окно без якоря D-374 закрыто: проверенная по заголовкам вершина " +
                   std::to_string(*r.verified_tip) + " >= " + until;
          },
          [](const Refusal::PlacementsUnbound& r) {
            return "места ростера не привязаны к составу: " + r.text;
          }},
      refusal.value);
}

// Gives true for an answer with a final anchor and false for one admitted by the window alone.
base::Result<bool, ChainRosterRefusal> verify_chain_answer(const ChainRosterAnswer& answer,
                                                           const UnanchoredWindowAtTip& window) {
  using Evidence = AnchorEvidence;
  const WindowFacts facts = facts_of(window);
  const auto* proven = std::get_if<Evidence::Proven>(&answer.evidence.value);
  const auto* unproven = std::get_if<Evidence::Unproven>(&answer.evidence.value);
  // Proven evidence always has a count; unproven evidence may only claim one, or have none.
  const std::optional<int64_t> confirmations =
      proven ? std::optional(proven->confirmations) : unproven->confirmations;
  const auto no_anchor = [&](std::string reason) {
    return base::fail(Refusal{
        Refusal::NoUsableAnchor{facts.verified_tip, facts.window_until, std::move(reason)}});
  };

  switch (roster::anchor_admission(confirmations, facts.admits_until, facts.tip)) {
    case roster::AnchorAdmission::Final:
      // Enough claimed confirmations are not enough: without proof of inclusion there is no
      // attestation to check the members against.
      if (unproven) {
        return no_anchor(unproven->reason +
                         "; якорь назван финальным, но его включение не доказано");
      }
      TRY(check_attestation(answer, proven->attestation));
      return check_placements(answer, true);
    // No attestation is compared on this path, but the placements must still match the verified
    // members.
    case roster::AnchorAdmission::InWindow:
      return check_placements(answer, false);
    case roster::AnchorAdmission::Unanchored:
    case roster::AnchorAdmission::Shallow:
      break;
  }
  // Unproven evidence gives its own reason; a proven anchor that is not deep enough is refused
  // with its confirmation count.
  if (unproven) return no_anchor(unproven->reason);
  return no_anchor("доказанный якорь имеет " + std::to_string(proven->confirmations) +
                   " подтверждений — не финальный");
}

}  // namespace messenger_app::first_contact
