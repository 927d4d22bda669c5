/*
 * Keeps signed relay lists, the keys that vouch for them and the rollback floor in the encrypted
 * store. A version 2 list enters through store_verified_relay_list_v2_under, which needs a pinned
 * root key first and writes one blob: 8 bytes of big-endian epoch, 4 bytes of version, then the
 * JSON text. Readers prefer that blob and fall back to separate legacy keys when it is absent. The
 * stored_ functions return data without checking signatures, while the verified_ functions check
 * them against the pinned key on each read.
 */
#include "messenger_app/swarm_routing/relay_list_store.h"

#include "base/canonical.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
#include "messenger_store/kv.h"

namespace messenger_app::swarm_routing {

using messaging::MessagingError;
using messenger_registration::relays::SignedRelayList;
using messenger_registration::relays::SignedRelayListV2;

namespace {

// Missing, wrongly sized and undecodable keys all come back as nullopt, so a caller cannot tell
// them apart. trust_anchor_present answers the different question of whether anything was stored
// at all.
std::optional<Ed25519Key> usable_key(messenger_store::EncryptedDb& db, std::string_view key) {
  auto stored = messenger_store::get_blob(db, key);
  if (!stored || stored->size() != 32) return std::nullopt;
  Ed25519Key bytes{};
  std::copy(stored->begin(), stored->end(), bytes.begin());
  if (!core_crypto::signatures::PublicKey::from_bytes(bytes)) return std::nullopt;
  return bytes;
}

template <class T>
std::optional<T> parse(std::string_view json) {
  auto parsed = wire_json::from_json<T>(json);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The current entry: epoch, version and the list text, when it holds at least 12 bytes.
std::optional<base::Bytes> floor_entry(messenger_store::EncryptedDb& db) {
  auto entry = messenger_store::get_blob(db, kV2FloorKey);
  // reset_relay_list empties this blob instead of deleting it, and an empty blob must read as
  // absent so that the legacy floor keys answer. The check also keeps the fixed-offset reads of
  // epoch and version inside the blob.
  if (!entry || entry->size() < 12) return std::nullopt;
  return entry;
}

std::optional<std::string> v2_text(messenger_store::EncryptedDb& db) {
  // The text starts after the 12 header bytes. An entry of exactly 12 bytes gives an empty text
  // and does not fall through to the legacy key.
  if (auto entry = floor_entry(db)) return std::string(entry->begin() + 12, entry->end());
  auto legacy = messenger_store::get_blob(db, kV2LegacyKey);
  if (!legacy || legacy->empty()) return std::nullopt;
  return std::string(legacy->begin(), legacy->end());
}

messaging::Result<void> put(messenger_store::EncryptedDb& db, std::string_view key,
                            base::ByteView value) {
  if (!messenger_store::put_blob(db, key, value))
    return base::fail(MessagingError(MessagingError::Kind::Store));
  return base::ok();
}

}  // namespace

messaging::Result<void> pin_root_pubkey(messenger_store::EncryptedDb& db, const Ed25519Key& key) {
  // The key is tested before the write, so an undecodable key leaves an earlier pin in place.
  if (!core_crypto::signatures::PublicKey::from_bytes(key))
    return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return put(db, kRootPubKey, key);
}

std::optional<Ed25519Key> pinned_root(messenger_store::EncryptedDb& db) {
  return usable_key(db, kRootPubKey);
}

std::optional<Ed25519Key> pinned_pubkey(messenger_store::EncryptedDb& db) {
  return usable_key(db, kV1PubKey);
}

// Counts a stored key even when usable_key would reject it: a 5-byte blob gives true here but no
// pinned root. SwarmSources::resolve relies on this, so a damaged key does not open the way to
// sources that need no key.
bool trust_anchor_present(messenger_store::EncryptedDb& db) {
  for (auto key : {kRootPubKey, kV1PubKey}) {
    auto stored = messenger_store::get_blob(db, key);
    if (stored && !stored->empty()) return true;
  }
  return false;
}

uint64_t stored_epoch(messenger_store::EncryptedDb& db) {
  if (auto entry = floor_entry(db)) return base::load_be64(entry->data());
  auto legacy = messenger_store::get_blob(db, kEpochFloorKey);
  // A legacy floor of any size other than 8 bytes reads as 0, the same as no floor.
  return legacy && legacy->size() == 8 ? base::load_be64(legacy->data()) : 0;
}

uint32_t stored_version(messenger_store::EncryptedDb& db) {
  if (auto entry = floor_entry(db)) return base::load_be32(entry->data() + 8);
  auto legacy = messenger_store::get_blob(db, kVersionFloorKey);
  return legacy && legacy->size() == 4 ? base::load_be32(legacy->data()) : 0;
}

std::optional<std::string> stored_v2_json(messenger_store::EncryptedDb& db) {
  auto text = v2_text(db);
  // Text that does not parse yields no refusal and is returned as it is; stored_relay_list_v2 then
  // drops it when its own parse fails.
  if (!text || relay_list_chain_refusal_under(BuildChain::of_build(), *text)) return std::nullopt;
  return text;
}

std::optional<SignedRelayListV2> stored_relay_list_v2(messenger_store::EncryptedDb& db) {
  auto text = stored_v2_json(db);
  if (!text) return std::nullopt;
  return parse<SignedRelayListV2>(*text);
}

std::optional<std::vector<RelayEndpoint>> verified_relay_list_v2_now(
    messenger_store::EncryptedDb& db, int64_t now) {
  auto root = pinned_root(db);
  auto list = stored_relay_list_v2(db);
  // The list's own chain id serves as the expected label, because stored_v2_json has already held
  // that id against the chain of this build.
  if (!root || !list) return std::nullopt;
  // The floor is enforced when a list is stored, not when it is read.
  return list->verify(*root, list->list.chain_id, now, 0);
}

std::optional<std::vector<RelayEndpoint>> verified_relay_list_v1(messenger_store::EncryptedDb& db,
                                                                 std::optional<int64_t> now) {
  // Without a time the age is not checked at all, and has_onion_endpoint, relay_list_bridges and
  // swarm_labeled read the list that way. With a time, a missing or wrongly sized timestamp
  // rejects the list.
  if (now) {
    auto stored_at = messenger_store::get_blob(db, kV1StoredAtKey);
    if (!stored_at || stored_at->size() != 8) return std::nullopt;
    // The comparisons below guard the unsigned arithmetic: a negative now is never cast, and the
    // subtraction runs only when the stored time is smaller, so it cannot wrap. With a stored time
    // of 100, a now of 100 + kV1MaxAgeSecs still passes and one second more does not.
    uint64_t at = base::load_be64(stored_at->data());
    // A stored time in the future counts as young.
    if (*now >= 0 && at < uint64_t(*now) && uint64_t(*now) - at > uint64_t(kV1MaxAgeSecs))
      return std::nullopt;
  }
  auto key = pinned_pubkey(db);
  auto stored = messenger_store::get_blob(db, kV1ListKey);
  if (!key || !stored) return std::nullopt;
  auto list = parse<SignedRelayList>(base::as_text(*stored));
  if (!list) return std::nullopt;
  return list->verified_endpoints(*key, list->list.chain_id);
}

// No signature is checked here. SwarmSources::v1 and swarm_labeled use this id only when
// verified_relay_list_v1 has also returned endpoints.
std::optional<std::string> stored_v1_chain_id(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::get_blob(db, kV1ListKey);
  if (!stored) return std::nullopt;
  auto list = parse<SignedRelayList>(base::as_text(*stored));
  if (!list) return std::nullopt;
  return list->list.chain_id;
}

// Forgets the version 2 list but keeps its rollback floor. If the entry holds epoch 7 and version
// 3, the legacy keys hold 7 and 3 afterwards, and stored_epoch still answers 7. The version 1 list
// and the pinned keys are not touched.
messaging::Result<void> reset_relay_list(messenger_store::EncryptedDb& db) {
  uint8_t epoch[8], version[4];
  base::store_be64(epoch, stored_epoch(db));
  base::store_be32(version, stored_version(db));
  // The floor is copied before the entry is emptied. If one of these two writes fails, the
  // function returns with the entry intact, and the entry still takes precedence over the legacy
  // keys.
  TRY(put(db, kEpochFloorKey, epoch));
  TRY(put(db, kVersionFloorKey, version));
  TRY(put(db, kV2FloorKey, {}));
  TRY(put(db, kV2LegacyKey, {}));
  return base::ok();
}

std::optional<ChainBindRefusal> relay_list_chain_refusal_under(const BuildChain& chain,
                                                               std::string_view json) {
  // An empty result means either that the chain is accepted or that the text did not parse, so a
  // caller that needs a readable list must parse it separately.
  auto list = parse<SignedRelayListV2>(json);
  if (!list) return std::nullopt;
  // The list and its delegation each name a chain and both must be admitted. When both are
  // foreign, the refusal returned is the one for the list.
  if (auto refused = chain.admits(kSubjectRelayList, list->list.chain_id, std::nullopt))
    return refused;
  return chain.admits(kSubjectDelegation, list->delegation.chain_id, std::nullopt);
}

messaging::Result<size_t> store_verified_relay_list_v2_under(const BuildChain& chain,
                                                             messenger_store::EncryptedDb& db,
                                                             std::string_view json,
                                                             std::string_view expected_label,
                                                             int64_t now) {
  const MessagingError refused(MessagingError::Kind::Crypto);
  auto root = pinned_root(db);
  auto list = parse<SignedRelayListV2>(json);
  if (relay_list_chain_refusal_under(chain, json) || !root || !list) return base::fail(refused);
  uint64_t floor = stored_epoch(db);
  auto endpoints = list->verify(*root, expected_label, now, floor);
  if (!endpoints) return base::fail(refused);
  // The verify call receives only the epoch floor, so versions within one epoch are compared here.
  // With epoch 5 and version 3 stored, 5/2 is refused, 5/3 may be stored again, and 6/1 passes
  // because a newer epoch may restart its versions.
  if (list->epoch == floor && list->list.version < stored_version(db)) return base::fail(refused);
  // Epoch, version and text go into one blob, so a single put replaces the list and its floor
  // together and the two cannot disagree.
  base::Bytes entry(12);
  base::store_be64(entry.data(), list->epoch);
  base::store_be32(entry.data() + 8, list->list.version);
  entry.insert(entry.end(), json.begin(), json.end());
  TRY(put(db, kV2FloorKey, entry));
  return endpoints->size();
}

// Explains why a list would be refused and writes nothing to the store. Independent faults are
// collected together, while the signature checks run only when none of those was found.
std::vector<RelayListRejection> observe_relay_list_rejections_under(
    const BuildChain& chain, messenger_store::EncryptedDb& db, std::string_view json,
    std::string_view expected_label, int64_t now) {
  using R = RelayListRejection;
  auto list = parse<SignedRelayListV2>(json);
  if (!list) return {R::Malformed};
  std::vector<R> found;
  auto root = pinned_root(db);
  if (!root) found.push_back(R::NotConfigured);
  if (list->list.endpoints.empty()) found.push_back(R::Empty);
  if (list->list.check_placements()) found.push_back(R::NoPlacement);
  if (list->list.check_bases()) found.push_back(R::RefusedBase);
  if (list->list.chain_id != expected_label || list->delegation.chain_id != expected_label)
    found.push_back(R::WrongChain);
  if (relay_list_chain_refusal_under(chain, json)) found.push_back(R::ForeignChain);
  // The time limits are inclusive: a list whose expires_at equals now is not expired, and both
  // ends of the delegation window count as inside it.
  if (list->expires_at < now) found.push_back(R::Expired);
  if (now < list->delegation.not_before || list->delegation.not_after < now)
    found.push_back(R::OutsideDelegation);
  uint64_t epoch = stored_epoch(db);
  if (list->epoch < epoch || (list->epoch == epoch && list->list.version < stored_version(db)))
    found.push_back(R::Rollback);
  // This return also protects the dereference of root below, since a missing root has already
  // added NotConfigured.
  if (!found.empty()) return found;
  if (!list->delegation_signed_by(*root)) return {R::ForeignRoot};
  // BadSignature covers whatever verify still refuses once the checks above have passed.
  if (!list->verify(*root, expected_label, now, epoch)) return {R::BadSignature};
  return {};
}

}  // namespace messenger_app::swarm_routing
