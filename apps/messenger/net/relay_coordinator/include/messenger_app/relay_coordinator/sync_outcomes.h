// What the profile remembers of its relay-list syncs: the outcome of the last one, a count per
// outcome, why the registry refused to serve its list, and where the chain swarm came from. All
// of it lives in the profile's key-value store; recording never fails and a failed read counts
// as absent. Functions on the caller's store handle and thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_coordinator {

inline constexpr std::string_view kLastSyncKey = "relay_last_sync_v1";
inline constexpr std::string_view kSyncCountsKey = "relay_sync_counts_v1";
inline constexpr std::string_view kChainSwarmSourceKey = "relay_chain_swarm_source_v1";
inline constexpr std::string_view kRegistryListRefusalKey = "relay_registry_list_refusal_v1";

// The stored code (the byte the store keeps) is not the position.
enum class SyncOutcome : uint8_t {
  Updated,
  UpToDate,
  RegistryUnreachable,
  RejectedBadSignature,
  RejectedRollback,
  RejectedExpired,
  RejectedNotYetValid,
  RejectedEmpty,
  RejectedWrongChain,
  RejectedForeignChain,
  RejectedNoPlacement,
  RejectedForeignRoot,
  RejectedMalformed,
  NotConfigured,
  NoChainRelaysYet,
  RegistryListRefused,
  // A list that verified but could not be written to the profile: a store fault, not a forgery.
  StoreFailed,
  // A list whose bases this build does not connect to (plain HTTP off this machine): its
  // signature is not what is wrong.
  RejectedRefusedBase,
};

inline constexpr uint8_t kHighestStoredCode = 18;

uint8_t stored_code(SyncOutcome outcome);
// Nothing for a code outside 1 to kHighestStoredCode.
std::optional<SyncOutcome> outcome_of_code(uint64_t code);
// The diagnostics name, e.g. "rejected_rollback".
std::string_view name(SyncOutcome outcome);
// The value name, e.g. "RejectedRollback".
std::string_view debug_name(SyncOutcome outcome);

// Stored as exactly its name.
enum class RegistryListRefusal : uint8_t {
  Malformed,
  WrongChain,
  NotLive,
  NoVerifiedTip,
  NoWindow,
  WindowClosed,
  ServesNobody,
  NotWellFormed,
  NotWindowPlacement,
  NotStored,
};
std::string_view name(RegistryListRefusal refusal);

// Where the relays in use come from.
enum class SwarmSource : uint8_t {
  None,
  SelfHost,
  SignedList,
  ChainAnchored,
  ChainWindow,
  RegistryWord
};
std::string_view name(SwarmSource source);

// Writes the last outcome and adds one to its count.
void record_sync(messenger_store::EncryptedDb& db, SyncOutcome outcome);
void record_registry_unreachable(messenger_store::EncryptedDb& db);
SyncOutcome record_no_chain_relays_yet(messenger_store::EncryptedDb& db);
// ok: the chain roster supplied the swarm (remembered as its source), recorded as Updated;
// otherwise RegistryUnreachable. Gives the outcome recorded.
SyncOutcome record_chain_roster_outcome(messenger_store::EncryptedDb& db, bool ok);

// The stored count per code, the code written in decimal; empty when absent or unreadable.
std::map<std::string, uint64_t> stored_sync_counts(messenger_store::EncryptedDb& db);

// NotConfigured when nothing usable is stored.
SyncOutcome last_sync(messenger_store::EncryptedDb& db);
// Only while the last sync is RegistryListRefused and one of the names is stored.
std::optional<RegistryListRefusal> registry_list_refusal(messenger_store::EncryptedDb& db);
SwarmSource chain_swarm_source(messenger_store::EncryptedDb& db,
                               const swarm_routing::ChainSwarm& swarm);

}  // namespace messenger_app::relay_coordinator
