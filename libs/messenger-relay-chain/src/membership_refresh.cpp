/*
 * Keeps the live membership in step with the chain after startup. A background thread pauses,
 * fetches the chain roster and hands it to MembershipRefresh::step, which may consult roster
 * memory, applies the verdict to the shared LiveMembership and returns at most one console line. A
 * verified roster can move the state either way, while a failed verdict leaves it as it was. The
 * last reported note is kept between steps so that a lasting failure is not repeated on each tick.
 */
#include "messenger_relay_server/membership_refresh.h"

#include "base/stoppable_pause.h"
#include "messenger_relay_server/chain_roster_judgement.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/membership_decision.h"

namespace messenger_relay_server::membership {

namespace {

using chain_roster::Acceptance;

// Explains the new state after a transition. The tests follow the same order as the decision
// itself, with an unreadable identity before an empty roster, so the text names the cause that
// decided it. A missing snapshot height prints as "?".
std::string transition_detail(RelayMembership to, const VerifiedRoster& roster,
                              const std::optional<IdentityKey>& identity,
                              std::optional<int64_t> snapshot_height, Acceptance acceptance) {
  const std::string height = snapshot_height ? std::to_string(*snapshot_height) : "?";
  const std::string epoch = std::to_string(roster.epoch);
  const std::string count = std::to_string(roster.members.size());
  const std::string suffix =
      acceptance == Acceptance::Window ? " [D-374 window: accepted without anchor]" : "";
  if (to == RelayMembership::RosterActive) {
    return "own key in verified roster at height " + height + " (epoch " + epoch + ", " + count +
           " member(s))" + suffix;
  }
  if (!identity) {
    return "relay_identity_v1 unreadable, membership cannot be established (verified roster at "
           "height " +
           height + ", epoch " + epoch + ")" + suffix;
  }
  if (roster.members.empty()) {
    return "verified roster at height " + height + " is empty (epoch " + epoch +
           "): " + std::string(kNoChainRelaysYet) + suffix + "; mailboxes kept, data routes 503";
  }
  return "own key absent from verified roster at height " + height + " (epoch " + epoch + ", " +
         count + " member(s))" + suffix + "; mailboxes kept, data routes 503";
}

}  // namespace

// Applies one verdict to the live state and reports it as Refused, Unchanged or Changed. The
// refresh counter rises for each of the three, the transition counter only for Changed.
ApplyOutcome apply_chain_roster_answer(LiveMembership& live, const chain_roster::Verdict& verdict,
                                       std::optional<int64_t> snapshot_height,
                                       Acceptance acceptance,
                                       const std::optional<IdentityKey>& identity,
                                       std::string_view listen_addr) {
  auto& c = counters();
  c.membership_refreshes.fetch_add(1);
  const auto* roster = std::get_if<VerifiedRoster>(&verdict);
  // Returns before the resolver runs, so the roster cells, the state cell and the live state all
  // keep the values of the last verified roster.
  if (!roster) {
    return Refused{live.get(),
                   chain_roster::display(std::get<chain_roster::ChainRosterError>(verdict))};
  }
  // The empty tip and file options are never read here: a verified roster takes the chain branch,
  // which needs only the roster and the identity. The decision's own message is dropped in favour
  // of transition_detail.
  const MembershipDecision decision =
      resolve_membership_with_chain_inner(*roster, std::nullopt, {}, identity, listen_addr);
  c.membership_state.store(uint64_t(cell_value(decision.state)));
  // The exchange stores the new state and yields the old one in a single step, so the comparison
  // below uses exactly the value that was replaced.
  const RelayMembership before = live.exchange(decision.state);
  if (before == decision.state) return Unchanged{decision.state};
  c.membership_transitions.fetch_add(1);
  return Changed{
      before, decision.state,
      "membership " + std::string(state_name(before)) + " -> " +
          std::string(state_name(decision.state)) + ": " +
          transition_detail(decision.state, *roster, identity, snapshot_height, acceptance)};
}

std::optional<std::string> MembershipRefresh::step(chain_roster::ChainRosterOutcome fetched) {
  roster_memory::Consultation consulted{std::move(fetched), std::nullopt, std::nullopt};
  // With roster memory present, its answer replaces the fetched outcome, and everything below
  // works on that replacement together with its optional note and write error.
  if (memory_) consulted = memory_->consult(std::move(consulted.outcome));
  const auto& outcome = consulted.outcome;
  const ApplyOutcome applied = apply_chain_roster_answer(
      live_, outcome.verdict, outcome.snapshot_height, outcome.acceptance, identity_, listen_addr_);
  std::optional<std::string> line;
  if (const auto* changed = std::get_if<Changed>(&applied)) {
    // A transition forgets the last note, so a failure that follows it is reported afresh.
    last_note_.reset();
    line = changed->message;
  } else if (const auto* unchanged = std::get_if<Unchanged>(&applied)) {
    if (!consulted.note) {
      // An answer without a note ends the failure run. For example, errors A, A, then a clean
      // unchanged answer, then A again give two lines: one for the first A and one for the last.
      last_note_.reset();
    } else if (consulted.note != last_note_) {
      line = "membership " + std::string(state_name(unchanged->state)) +
             " held by roster memory: roster not verified (" + *consulted.note + ")";
      last_note_ = consulted.note;
    }
  } else {
    const auto& refused = std::get<Refused>(applied);
    // Refusals share last_note_ with the memory notes above, so the same text arriving by either
    // route is printed once until it changes or is reset.
    if (refused.error != last_note_) {
      line = "membership " + std::string(state_name(refused.state)) +
             " held: roster not verified (" + refused.error +
             ") — previous decision kept, no transition on a gateway failure";
      last_note_ = refused.error;
    }
  }
  // A write error is not deduplicated: it is reported on each step where it occurs, appended to
  // the membership line or standing alone.
  if (consulted.write_error) {
    const std::string unwritten = "roster memory not written: " + *consulted.write_error;
    line = line ? *line + "; " + unwritten : unwritten;
  }
  return line;
}

// The thread owns its config and refresh state, and the lambda is mutable because step changes the
// captured object between ticks. The pause comes first, so the first fetch happens one interval
// after the start.
std::jthread spawn_membership_refresh(chain_roster::ChainRosterConfig config,
                                      std::chrono::milliseconds interval,
                                      MembershipRefresh refresh) {
  return std::jthread([config = std::move(config), interval,
                       refresh = std::move(refresh)](std::stop_token stop) mutable {
    while (base::pause_unless_stopped(interval, stop)) {
      auto line = refresh.step(chain_roster::fetch_chain_roster(config, stop));
      // A stop that arrives during the fetch or the step suppresses the console line, though the
      // step's effect on the live state remains.
      if (stop.stop_requested()) return;
      if (line) detail::status_line("Tavrin relay: " + *line);
    }
  });
}

}  // namespace messenger_relay_server::membership
