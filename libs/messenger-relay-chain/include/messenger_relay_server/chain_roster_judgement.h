// Whether a gateway's roster answer can be trusted: the TRST projection must match a final
// anchor block, or lie inside the unanchored window, and list no relay twice. Also the one
// fetch pass the start-up and the membership refresh run against the configured gateway. The
// judgements are pure functions; a fetch blocks its thread on the network and shares nothing
// mutable, so any thread may run one.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "messenger_relay_server/chain_roster.h"
#include "messenger_relay_server/chain_roster_outcome.h"

namespace messenger_gateway_client {
class VerifiedRosterMembers;
namespace roster_boundary {
struct RosterBoundaryAnswer;
}
}  // namespace messenger_gateway_client

namespace messenger_relay_server::chain_roster {

struct Judgement {
  Verdict verdict;
  Acceptance acceptance = Acceptance::Other;
  bool operator==(const Judgement&) const = default;
};

// The members judged at `height` under the configured unanchored `window`.
Judgement judge_roster(const messenger_gateway_client::VerifiedRosterMembers& members,
                       std::optional<int64_t> window, int64_t height);

// A snapshot answer, judged at its snapshot height.
ChainRosterOutcome outcome_of_projection(
    const messenger_gateway_client::VerifiedRosterMembers& members, std::optional<int64_t> window);
// An epoch-boundary answer, judged at its boundary height.
ChainRosterOutcome outcome_of_boundary(
    const messenger_gateway_client::roster_boundary::RosterBoundaryAnswer& answer,
    std::optional<int64_t> window);
// A snapshot answer of a gateway that does not serve the boundary route: a roster proven
// against a final anchor, and a final anchor that does not match, become NoBoundaryRoute with
// `detail` (the former carrying its members); anything else stays as judged.
ChainRosterOutcome outcome_without_boundary_route(
    const messenger_gateway_client::VerifiedRosterMembers& members, std::optional<int64_t> window,
    std::string detail);

// One pass: the boundary roster, or the snapshot where the boundary does not exist yet or is
// not served. Each request is made once; every failure ends in an error outcome.
ChainRosterOutcome fetch_chain_roster(const ChainRosterConfig& config, std::stop_token stop = {});

}  // namespace messenger_relay_server::chain_roster
