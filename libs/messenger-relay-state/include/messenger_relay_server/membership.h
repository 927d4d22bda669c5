// Whether this relay is a member of the network's relay roster, and so may serve its data
// routes: the decision from the chain answer, the operator's root-signed roster file and the
// listen address; the process-wide values that publish it (the metrics cells, the last
// chain-verified roster and this relay's identity in hex, each copied in and out under its
// own read-write lock); the live state cell and the guard that closes the data routes while
// the relay is UNLISTED. Decisions run on start-up (and later on the refresh task) while
// handlers read concurrently; every function here may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/server/router.h"
#include "messenger_relay_server/chain_roster_error.h"
#include "messenger_relay_server/roster_file.h"

namespace messenger_relay_server::membership {

// The state; its code is the enumerator's value.
enum class RelayMembership : uint8_t { DevLocal = 0, Unlisted = 1, RosterActive = 2 };

std::string_view state_name(RelayMembership state);  // "DEV_LOCAL", "UNLISTED", "ROSTER_ACTIVE"

// Shared cells hold the code + 1, 0 before the first decision; 1 reads DEV_LOCAL, 3
// ROSTER_ACTIVE and anything else UNLISTED.
int64_t cell_value(RelayMembership state);
RelayMembership from_cell_value(int64_t value);

// How an empty verified chain roster is named wherever a decision explains it.
inline constexpr std::string_view kNoChainRelaysYet =
    "NO CHAIN RELAYS YET: в цепи ещё нет зарегистрированных реле";

// Where a decision came from.
enum class RosterSource : uint8_t { File, FileLegacyDeclared, ChainTrst, None };

std::string_view source_name(RosterSource source);  // "FILE", ..., "CHAIN_TRST", "NONE"

struct MembershipDecision {
  std::optional<std::string> message;  // why UNLISTED, or a fallback warning; one line
  RelayMembership state = RelayMembership::Unlisted;
  RosterSource source = RosterSource::None;
  bool operator==(const MembershipDecision&) const = default;
};

// The file side of a decision; empty texts count as absent, texts are used as configured.
struct RosterFileOptions {
  std::optional<uint64_t> legacy_from_height;  // TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT
  std::optional<std::string> roster_file;
  std::optional<std::string> roster_root_pubkey;
};

struct NoChainSource {
  bool operator==(const NoChainSource&) const = default;
};
// What the chain source answered: nothing configured, a verified roster, or why not.
using ChainAnswer = std::variant<NoChainSource, VerifiedRoster, chain_roster::ChainRosterError>;

struct FileDecision {
  RelayMembership state = RelayMembership::Unlisted;
  std::optional<std::string> message;
};

// The decision from the roster file and the listen address alone; it rewrites the
// roster-active, epoch and identity-readable cells.
FileDecision resolve_membership_inner(const std::optional<std::string>& roster_file,
                                      const std::optional<std::string>& root_key,
                                      const std::optional<IdentityKey>& identity,
                                      std::string_view listen_addr);

// The decision core: without a chain source the file decides; a verified chain roster decides
// alone (and is noted as the last verified roster); a chain error leaves the relay UNLISTED
// unless a declared fallback height, reached by the tip (or with no tip known), lets the file
// decide. Publishes neither the state nor the tip.
MembershipDecision resolve_membership_with_chain_inner(const ChainAnswer& chain,
                                                       std::optional<int64_t> tip,
                                                       const RosterFileOptions& file,
                                                       const std::optional<IdentityKey>& identity,
                                                       std::string_view listen_addr);

// The decision core, then the state cell set to the new code + 1 and the tip cells updated:
// the height raised to the tip (never lowered) and marked known, or marked unknown.
MembershipDecision resolve_membership_with_chain(const ChainAnswer& chain,
                                                 std::optional<int64_t> tip,
                                                 const RosterFileOptions& file,
                                                 const std::optional<IdentityKey>& identity,
                                                 std::string_view listen_addr);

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
