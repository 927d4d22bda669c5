// The harvest of the roster peers' descriptors: each pass reads the chain's descriptor anchors
// (the TREP records of the verified roster members) through the chain gateway, fetches from the
// gateway the descriptors of only those members whose anchored descriptor the cache lacks and
// that were not looked for there yet (a member it did not give is asked alone at its own
// address, on a schedule of its own), and
// updates the cache (floors first, then pruning, then acceptance), records this relay's own
// boundary anchor and prints one status line whenever the line changes. A pass decides on a
// view of the cache read from a read connection, checks signatures outside the store lock and
// writes in short steps under the lock of the cache's own file, so that the relay's mail writer
// is held only to record the own anchor. One task
// per process; the pure steps are callable from any thread, those that take the store under
// the store lock the caller holds.
#pragma once

#include <chrono>
#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_relay_server/chain_roster.h"
#include "messenger_relay_server/roster_descriptors.h"
#include "messenger_relay_server/roster_file.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server::roster_descriptors {

using membership::IdentityKey;

// The gateway's route of the descriptors it collected from the roster members.
inline constexpr std::string_view kDescriptorsRoute = "/network/roster/descriptors";

// A name (a relay key in hex, or an entry's name) and a reason.
using Named = std::pair<std::string, std::string>;

struct ChainAnchors {
  std::vector<DescriptorAnchor> anchors;  // one per verified member with a usable TREP record
  std::vector<Named> failures;            // verified members without one
  uint32_t height = 0;                    // the roster answer's tip: the pass's expiry height
  // Each verified member's placement id, as the chain node reported it.
  std::vector<std::pair<IdentityKey, messenger_registration::relays::PlacementId>> placements;
  bool operator==(const ChainAnchors&) const = default;
};

// Why a pass has no anchors.
struct AnchorSource {
  enum class Kind : uint8_t { NoTrep, NoVerifiedRoster, Gateway, TipOutOfRange };
  Kind kind;
  std::string text;  // NoTrep, Gateway
  uint64_t tip = 0;  // TipOutOfRange
  bool operator==(const AnchorSource&) const = default;
};

std::string display(const AnchorSource& source);

struct DescriptorRefresh {
  std::vector<std::string> accepted;
  std::vector<Named> refused;
  std::vector<Named> pruned;
  std::vector<Named> missing;
  std::optional<std::string> store;
  uint64_t anchored = 0;
  uint64_t unchanged = 0;
  uint64_t held = 0;
  uint32_t height = 0;

  // "roster descriptors (D-520): held {} of {} anchored members" and the non-empty lists.
  std::string line() const;
};

struct GatewayDescriptors {
  std::vector<SignedRelayDescriptor> descriptors;
  std::vector<Named> failures;
  bool answered = true;  // false when the whole answer failed
};

// The relays, as lower-case key hex, whose harvested descriptors a pass reads; none: all.
using WantedRelays = std::optional<std::set<std::string>>;

// Most cache and floor writes the pass hands the store at once.
inline constexpr size_t kWritesPerLockHold = 128;
// How long the writes of one hold of the store lock may run before it commits them and lets the
// lock go, the rest waiting for the next hold: each write costs more as the cache outgrows the
// writer's page cache and its index pages are read back from the file, so that a hold of a
// fixed count of writes lasted about twice as long at 100,000 members as at 10,000.
inline constexpr std::chrono::microseconds kLockHoldWrites{2000};

// The anchors of the verified members named by a roster v2 answer.
base::Result<ChainAnchors, AnchorSource> anchors_from_roster_v2(
    const messenger_gateway_client::roster_v2::RosterV2& roster,
    const std::vector<IdentityKey>& verified);

// The body of "/network/roster/descriptors": its descriptors and failures in body order. Only
// the entries of `wanted` relays are read as descriptors (an entry that names no relay is read
// all the same); the others are passed over unread.
base::Result<GatewayDescriptors, std::string> descriptors_from_gateway_body(
    base::ByteView body, const WantedRelays& wanted = std::nullopt);

// The anchors from the boundary roster (or, where the chain has no boundary yet, the roster v2),
// read under a cap sized by the roster. No store access.
base::Result<ChainAnchors, AnchorSource> fetch_chain_anchors(
    const chain_roster::ChainRosterConfig& config, const std::vector<IdentityKey>& verified,
    std::stop_token stop = {});

// The descriptors the gateway harvested, of the wanted relays; a failure of the whole answer
// names every chain anchor with its reason. No store access.
GatewayDescriptors harvest_descriptors(const chain_roster::ChainRosterConfig& config,
                                       const ChainAnchors& chain, const WantedRelays& wanted,
                                       std::stop_token stop = {});

// The base at which a member answers for itself, from the address its anchor names:
// "https://<IPv4>:<port>" or "https://[<IPv6>]:<port>"; nothing for an onion service, no address
// or no port.
std::optional<std::string> member_base(const DescriptorAnchor& anchor);

// The member's own descriptor, asked alone at its GET /v1/relay/descriptor: the descriptor, or
// why none came. The chain's anchor, not the member's TLS key, vouches for what comes back (the
// pass accepts only the anchored descriptor), so the connection checks no certificate.
base::Result<SignedRelayDescriptor, std::string> ask_member(const DescriptorAnchor& anchor,
                                                            std::stop_token stop = {});

// The members a harvest of the gateway did not give (missing from its answer or refused), each
// asked again alone at its own address rather than the whole harvest being fetched again: first
// one wait after the harvest, then each wait twice the last, up to an hour, for as long as the
// chain anchors the same descriptor; a new anchor is looked for at the gateway again. Held by
// the refresh task across its passes; one thread.
class MemberRetries {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLongestWait{3600};
  // Members asked alone in one pass at most; the others wait for the next.
  static constexpr size_t kAloneAsksPerPass = 64;

  explicit MemberRetries(std::chrono::seconds first_wait) : first_wait_(first_wait) {}

  // Of the wanted members, those to look for in the gateway's harvest: not yet looked for
  // there at the descriptor their anchor names.
  std::set<std::string> for_gateway(const std::set<std::string>& wanted,
                                    const ChainAnchors& chain) const;
  // Of the wanted members, those whose turn to be asked alone has come, by key hex.
  std::vector<const DescriptorAnchor*> due(const std::set<std::string>& wanted,
                                           const ChainAnchors& chain, Clock::time_point now) const;
  // After a pass: the members still wanted that the gateway (when it answered) or their own
  // ask did not give are put off; the others are forgotten.
  void note(const std::set<std::string>& still_wanted, const ChainAnchors& chain,
            const std::set<std::string>& asked_gateway, bool gateway_answered,
            const std::vector<const DescriptorAnchor*>& asked_alone, Clock::time_point now);

 private:
  struct Retry {
    messenger_registration::descriptor::Hash32 anchor_hash{};
    uint32_t misses = 0;
    Clock::time_point next;
  };
  std::chrono::seconds wait_after(uint32_t misses) const;

  std::chrono::seconds first_wait_;
  std::map<std::string, Retry> retries_;  // by key hex
};

// One pass over the cache with what the chain and the gateway gave.
DescriptorRefresh refresh_from_chain(RelayStore& store, const std::optional<IdentityKey>& own,
                                     const ChainAnchors& chain,
                                     const std::vector<SignedRelayDescriptor>& descriptors,
                                     const std::vector<Named>& failures);

// Records the chain's anchor of this relay's own descriptor; a note when the relay does not
// hold the anchored descriptor or the record failed.
std::optional<std::string> hold_own_anchor(RelayStore& store, const std::optional<IdentityKey>& own,
                                           const ChainAnchors& chain);

// One whole pass and its line: the gateway's harvest for the members not looked for there yet,
// and an ask of their own for those whose retry is due. The longest holds of the store lock and
// of the cache's go to the counters (descriptor_lock_max_micros and
// descriptor_cache_lock_max_micros).
std::string refresh_pass(const chain_roster::ChainRosterConfig& config, const StoreHandle& store,
                         MemberRetries& retries, std::stop_token stop = {});

// The descriptors and sequence floors that a relay of before kept in the mail's store file, taken
// once into the descriptor cache's file with a mark that they were (in one transaction), so that
// an upgraded relay answers with the same descriptors before its first pass and takes no
// descriptor below a floor it held. The old rows stay in the mail's file, read no more. Where
// the cache lives in the mail's file it rewrites them as they were.
base::Result<void, DescriptorRefusal> carry_cache_over(const StoreHandle& store);

// Runs the carry-over, then a pass at once and then one per period, printing "Tavrin relay: {line}"
// when the line changed, until its stop is requested.
std::jthread spawn_descriptor_refresh(chain_roster::ChainRosterConfig config,
                                      std::chrono::seconds period, StoreHandle store);

}  // namespace messenger_relay_server::roster_descriptors
