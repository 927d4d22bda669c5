// Whether this relay may serve its data routes, as the routes and the metrics read it: the
// membership state and the cells that publish it (the metrics cells, the last chain-verified
// roster and this relay's identity in hex, each copied in and out under its own read-write
// lock), the live state cell and the guard that closes the data routes while the relay is
// UNLISTED. The decisions that write them are the chain-facing work's (membership_decision.h);
// they run on start-up and on the refresh task while handlers read concurrently. Every function
// here may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/server/router.h"
#include "messenger_relay_server/roster_file.h"

namespace messenger_relay_server::membership {

// The state; its code is the enumerator's value.
enum class RelayMembership : uint8_t { DevLocal = 0, Unlisted = 1, RosterActive = 2 };

std::string_view state_name(RelayMembership state);  // "DEV_LOCAL", "UNLISTED", "ROSTER_ACTIVE"

// Shared cells hold the code + 1, 0 before the first decision; 1 reads DEV_LOCAL, 3
// ROSTER_ACTIVE and anything else UNLISTED.
int64_t cell_value(RelayMembership state);
RelayMembership from_cell_value(int64_t value);

// The tip cells: with a tip the height is raised to it (never lowered) and marked known,
// without one it is marked unknown and keeps its height.
void publish_chain_tip(std::optional<int64_t> tip);

// 127.0.0.0/8 or ::1, bare or with a port; or the host "localhost" in any ASCII case, bare or
// with a port of decimal digits.
bool addr_is_loopback(std::string_view listen_addr);

// The last chain-verified roster and this relay's identity key as 64 lower-case hex digits,
// each replaced (never cleared) by decisions over a verified chain roster. A roster file
// never reaches them.
void note_verified_roster(const VerifiedRoster& roster);
std::optional<VerifiedRoster> last_verified_roster();
void note_my_identity(const IdentityKey& key);
std::optional<std::string> my_identity_hex();
// A count that moves whenever either is noted.
uint64_t roster_generation();

// The state shared by the guard of every request and whatever re-decides it: one atomic cell
// holding the code + 1 behind a shared reference; copies share the cell.
class LiveMembership {
 public:
  explicit LiveMembership(RelayMembership state)
      : cell_(std::make_shared<std::atomic<int64_t>>(cell_value(state))) {}
  RelayMembership get() const { return from_cell_value(cell_->load()); }
  // The state before.
  RelayMembership exchange(RelayMembership state) {
    return from_cell_value(cell_->exchange(cell_value(state)));
  }

 private:
  std::shared_ptr<std::atomic<int64_t>> cell_;
};

// Every path for DEV_LOCAL and ROSTER_ACTIVE; for UNLISTED only "/health", "/v1/relay/info",
// "/v1/relay/attest" and "/v1/relay/descriptor", compared exactly.
bool may_serve(RelayMembership state, std::string_view path);

// The main router's middleware: a request that may not be served is answered 503
// {"error":"RelayNotInFinalizedRoster","state":"UNLISTED"} without reaching its route.
http::server::Middleware membership_guard(LiveMembership membership);

}  // namespace messenger_relay_server::membership
