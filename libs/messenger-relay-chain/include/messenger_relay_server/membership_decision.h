// The decision whether this relay is a member of the network's relay roster, from the chain's
// answer, the operator's root-signed roster file and the listen address, and its publication in
// the membership cells (membership.h). Runs on start-up and on the refresh task; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "messenger_relay_server/chain_roster_error.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/roster_file.h"

namespace messenger_relay_server::membership {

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

}  // namespace messenger_relay_server::membership
