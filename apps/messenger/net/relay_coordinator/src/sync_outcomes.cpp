/*
 * Keeps the record of how relay list syncs ended. An outcome is stored as a one-byte code and also
 * tallied per code in a JSON object, and one table indexed by enum position supplies the code and
 * both text forms. The record functions all go through record_sync, and last_sync turns its byte
 * back into an outcome by searching the same table. registry_list_refusal depends on that result,
 * so its own key is consulted only while the last sync was a refused registry list. Entries that
 * are absent or unreadable give a default value instead of an error.
 */
#include "messenger_app/relay_coordinator/sync_outcomes.h"

#include <array>
#include <map>
#include <string>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_coordinator {
namespace {

// A row's position is the enum value, while code is the persisted byte, and the two differ: code
// 14 sits at index 6. Moving an enumerator moves its row but must leave the code alone, or earlier
// records would read back as another outcome.
struct OutcomeRow {
  uint8_t code;
  std::string_view name;
  std::string_view debug;
};

// In declaration order.
constexpr std::array<OutcomeRow, 18> kOutcomes = {{
    {1, "updated", "Updated"},
    {2, "up_to_date", "UpToDate"},
    {3, "registry_unreachable", "RegistryUnreachable"},
    {4, "rejected_bad_signature", "RejectedBadSignature"},
    {5, "rejected_rollback", "RejectedRollback"},
    {6, "rejected_expired", "RejectedExpired"},
    {14, "rejected_not_yet_valid", "RejectedNotYetValid"},
    {9, "rejected_empty", "RejectedEmpty"},
    {10, "rejected_wrong_chain", "RejectedWrongChain"},
    {11, "rejected_foreign_chain", "RejectedForeignChain"},
    {12, "rejected_no_placement", "RejectedNoPlacement"},
    {13, "rejected_foreign_root", "RejectedForeignRoot"},
    {7, "rejected_malformed", "RejectedMalformed"},
    {8, "not_configured", "NotConfigured"},
    {15, "no_chain_relays_yet", "NoChainRelaysYet"},
    {16, "registry_list_refused", "RegistryListRefused"},
    {17, "store_failed", "StoreFailed"},
    {18, "rejected_refused_base", "RejectedRefusedBase"},
}};

// The position is the RegistryListRefusal value. Stored text is matched against these spellings,
// so a changed spelling no longer matches entries written before.
constexpr std::array<std::string_view, 10> kRefusalNames = {
    "Malformed",    "WrongChain",   "NotLive",       "NoVerifiedTip",      "NoWindow",
    "WindowClosed", "ServesNobody", "NotWellFormed", "NotWindowPlacement", "NotStored"};

constexpr std::array<std::string_view, 6> kSourceNames = {
    "None", "SelfHost", "SignedList", "ChainAnchored", "ChainWindow", "RegistryWord"};

constexpr std::string_view kChainRosterText = "chain_roster";
constexpr std::string_view kRegistryWordText = "registry_word";

// The index is unchecked, so the enumerators must run from zero without gaps, in table order.
const OutcomeRow& row(SyncOutcome outcome) { return kOutcomes[size_t(outcome)]; }

}  // namespace

uint8_t stored_code(SyncOutcome outcome) { return row(outcome).code; }

// The 64-bit parameter keeps a wide number from being cut to a byte: 257 finds nothing instead of
// matching code 1.
std::optional<SyncOutcome> outcome_of_code(uint64_t code) {
  for (size_t i = 0; i < kOutcomes.size(); ++i)
    if (kOutcomes[i].code == code) return SyncOutcome(i);
  return std::nullopt;
}

std::string_view name(SyncOutcome outcome) { return row(outcome).name; }
std::string_view debug_name(SyncOutcome outcome) { return row(outcome).debug; }
std::string_view name(RegistryListRefusal refusal) { return kRefusalNames[size_t(refusal)]; }
std::string_view name(SwarmSource source) { return kSourceNames[size_t(source)]; }

std::map<std::string, uint64_t> stored_sync_counts(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::get_blob(db, kSyncCountsKey);
  if (!value) return {};
  // Text that does not decode counts as an empty tally, so the next record_sync starts from zero
  // and replaces it.
  auto counts = wire_json::from_json<std::map<std::string, uint64_t>>(base::ByteView(*value));
  return counts.has_value() ? std::move(*counts) : std::map<std::string, uint64_t>{};
}

void record_sync(messenger_store::EncryptedDb& db, SyncOutcome outcome) {
  uint8_t code = stored_code(outcome);
  (void)messenger_store::put_blob(db, kLastSyncKey, base::ByteView(&code, 1));
  auto counts = stored_sync_counts(db);
  // A code not seen before starts at zero through operator[]. The keys are decimal text, so they
  // sort as strings, "15" before "3".
  ++counts[std::to_string(code)];
  (void)messenger_store::put_blob(db, kSyncCountsKey, base::as_bytes(wire_json::to_json(counts)));
}

void record_registry_unreachable(messenger_store::EncryptedDb& db) {
  record_sync(db, SyncOutcome::RegistryUnreachable);
}

SyncOutcome record_no_chain_relays_yet(messenger_store::EncryptedDb& db) {
  record_sync(db, SyncOutcome::NoChainRelaysYet);
  return SyncOutcome::NoChainRelaysYet;
}

SyncOutcome record_chain_roster_outcome(messenger_store::EncryptedDb& db, bool ok) {
  SyncOutcome outcome = SyncOutcome::RegistryUnreachable;
  // The source text changes only on success; a failed attempt leaves the earlier one in place.
  if (ok) {
    (void)messenger_store::put_blob(db, kChainSwarmSourceKey, base::as_bytes(kChainRosterText));
    outcome = SyncOutcome::Updated;
  }
  record_sync(db, outcome);
  return outcome;
}

SyncOutcome last_sync(messenger_store::EncryptedDb& db) {
  auto value = messenger_store::get_blob(db, kLastSyncKey);
  if (!value || value->empty()) return SyncOutcome::NotConfigured;
  return outcome_of_code((*value)[0]).value_or(SyncOutcome::NotConfigured);
}

std::optional<RegistryListRefusal> registry_list_refusal(messenger_store::EncryptedDb& db) {
  // record_sync does not remove the refusal text, so this check is what hides a leftover reason
  // once a later sync ends differently.
  if (last_sync(db) != SyncOutcome::RegistryListRefused) return std::nullopt;
  auto value = messenger_store::get_blob(db, kRegistryListRefusalKey);
  if (!value) return std::nullopt;
  std::string_view text = base::as_text(*value);
  for (size_t i = 0; i < kRefusalNames.size(); ++i)
    if (kRefusalNames[i] == text) return RegistryListRefusal(i);
  return std::nullopt;
}

SwarmSource chain_swarm_source(messenger_store::EncryptedDb& db,
                               const swarm_routing::ChainSwarm& swarm) {
  // An anchored swarm is decided without reading the store, whatever source text is held there.
  if (swarm.anchored) return SwarmSource::ChainAnchored;
  auto value = messenger_store::get_blob(db, kChainSwarmSourceKey);
  if (value && base::as_text(*value) == kRegistryWordText) return SwarmSource::RegistryWord;
  return SwarmSource::ChainWindow;
}

}  // namespace messenger_app::relay_coordinator
