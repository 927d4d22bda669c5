// Keeping the membership decision current without a restart: applying each chain roster
// answer to the live state (a refused or unreachable gateway never changes it), the refresh
// task that fetches the roster every interval and reports each new reason for a held decision
// once, and the poller that follows the chain tip. Each task is one thread that owns its state
// and runs until its stop token is raised (the relay never raises it: they run until the
// process ends); the live cell and the counters they write are atomics read by every request.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "messenger_relay_server/chain_roster.h"
#include "messenger_relay_server/chain_roster_outcome.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/roster_memory.h"

namespace messenger_relay_server::membership {

// What applying one answer did to the live state.
struct Unchanged {
  RelayMembership state;
  bool operator==(const Unchanged&) const = default;
};
struct Changed {
  RelayMembership from;
  RelayMembership to;
  std::string message;  // "membership {from} -> {to}: {detail}"
  bool operator==(const Changed&) const = default;
};
struct Refused {
  RelayMembership state;  // kept
  std::string error;      // the answer's error text
  bool operator==(const Refused&) const = default;
};
using ApplyOutcome = std::variant<Unchanged, Changed, Refused>;

// Counts the refresh; an error verdict changes nothing else. A verified roster is decided as
// at start (without tip or roster file), published and swapped into the live cell.
ApplyOutcome apply_chain_roster_answer(LiveMembership& live, const chain_roster::Verdict& verdict,
                                       std::optional<int64_t> snapshot_height,
                                       chain_roster::Acceptance acceptance,
                                       const std::optional<IdentityKey>& identity,
                                       std::string_view listen_addr);

// The refresh task's own state: the live cell it writes, what the decision needs, the roster
// memory when there is one, and the reason last reported for a held decision.
class MembershipRefresh {
 public:
  MembershipRefresh(LiveMembership live, std::string listen_addr,
                    std::optional<IdentityKey> identity)
      : live_(std::move(live)), listen_addr_(std::move(listen_addr)), identity_(identity) {}

  MembershipRefresh& with_memory(roster_memory::RosterMemoryBook book) {
    memory_.emplace(std::move(book));
    return *this;
  }

  // One fetched outcome through the memory and into the live state; the line to print, if any:
  // a transition, a newly held reason, or a memory that could not be written.
  std::optional<std::string> step(chain_roster::ChainRosterOutcome fetched);

 private:
  LiveMembership live_;
  std::string listen_addr_;
  std::optional<IdentityKey> identity_;
  std::optional<roster_memory::RosterMemoryBook> memory_;
  std::optional<std::string> last_note_;
};

// Every `interval`, starting one interval after start (the start-up fetched already): fetch the
// roster, step, and print "Tavrin relay: {line}" on standard output.
std::jthread spawn_membership_refresh(chain_roster::ChainRosterConfig config,
                                      std::chrono::milliseconds interval,
                                      MembershipRefresh refresh);

// The chain tip from the gateway's server information (held to the configured chain) and its
// roster anchor answer; none on any failure.
std::optional<int64_t> fetch_chain_tip(const chain_roster::ChainRosterConfig& config,
                                       std::stop_token stop = {});

// The time of the chain tip's header: the roster anchor answer's tip, then the headers from its
// anchor to that tip through the gateway's header pages (GET /headers/chain); none on any
// failure or without an anchor.
std::optional<int64_t> fetch_chain_tip_time(const chain_roster::ChainRosterConfig& config,
                                            std::stop_token stop = {});

// At once and then every `interval`: fetch the tip and publish it (publish_chain_tip), and while
// the relay clock does not trust the system clock, confirm it by the tip header's time
// (RelayClock::confirm). Prints nothing but the clock's own line.
std::jthread spawn_chain_tip_refresh(chain_roster::ChainRosterConfig config,
                                     std::chrono::milliseconds interval);

}  // namespace messenger_relay_server::membership
