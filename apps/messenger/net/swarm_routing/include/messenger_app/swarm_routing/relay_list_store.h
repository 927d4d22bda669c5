// A profile's signed relay lists and their trust anchors in its key-value store: the pinned
// root key, the version 2 list with its rollback floor (epoch, version), the legacy version 1
// list and its key, and the judgement of a fetched version 2 list. Read failures count as absent
// data. Functions on the caller's store handle; its thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/swarm_routing/build_chain.h"
#include "messenger_registration/relays.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::swarm_routing {

inline constexpr std::string_view kRootPubKey = "relay_list_root_pub";
inline constexpr std::string_view kV1PubKey = "relay_list_pub";
inline constexpr std::string_view kV2FloorKey = "relay_list_v2_floor";
inline constexpr std::string_view kV2LegacyKey = "relay_list_v2";
inline constexpr std::string_view kEpochFloorKey = "relay_list_epoch";
inline constexpr std::string_view kVersionFloorKey = "relay_list_version";
inline constexpr std::string_view kV1ListKey = "relay_list_v1";
inline constexpr std::string_view kV1StoredAtKey = "relay_list_v1_stored_at";
inline constexpr int64_t kV1MaxAgeSecs = 7'776'000;  // 90 days

using Ed25519Key = std::array<uint8_t, 32>;
using messenger_registration::relays::RelayEndpoint;

// Crypto when the bytes are no Ed25519 public key; Store when the write fails.
messaging::Result<void> pin_root_pubkey(messenger_store::EncryptedDb& db, const Ed25519Key& key);
// The stored key when exactly 32 bytes of a valid Ed25519 public key.
std::optional<Ed25519Key> pinned_root(messenger_store::EncryptedDb& db);
std::optional<Ed25519Key> pinned_pubkey(messenger_store::EncryptedDb& db);
// Either key entry holds at least one byte, valid or not.
bool trust_anchor_present(messenger_store::EncryptedDb& db);

// The floors of the stored version 2 list; 0 when nothing is stored.
uint64_t stored_epoch(messenger_store::EncryptedDb& db);
uint32_t stored_version(messenger_store::EncryptedDb& db);
// The stored version 2 list's text, unless this build's chain refuses it.
std::optional<std::string> stored_v2_json(messenger_store::EncryptedDb& db);
// The stored version 2 list parsed, not verified.
std::optional<messenger_registration::relays::SignedRelayListV2> stored_relay_list_v2(
    messenger_store::EncryptedDb& db);
// The usable endpoints of the stored version 2 list verified under the root key at `now`.
std::optional<std::vector<RelayEndpoint>> verified_relay_list_v2_now(
    messenger_store::EncryptedDb& db, int64_t now);
// The endpoints of the stored version 1 list verified under its key; with `now`, only while it
// is at most 90 days old.
std::optional<std::vector<RelayEndpoint>> verified_relay_list_v1(messenger_store::EncryptedDb& db,
                                                                 std::optional<int64_t> now);
// The chain id of the stored version 1 list.
std::optional<std::string> stored_v1_chain_id(messenger_store::EncryptedDb& db);

// Drops the list and keeps both floors, so that an older list cannot come back.
messaging::Result<void> reset_relay_list(messenger_store::EncryptedDb& db);

// The list's or its delegation's chain refused by `chain`; none for a text that is no list.
std::optional<ChainBindRefusal> relay_list_chain_refusal_under(const BuildChain& chain,
                                                               std::string_view json);

// Stores a fetched list that verifies at or above the stored floor; the count of usable
// endpoints. Crypto when refused, Store when the write fails.
messaging::Result<size_t> store_verified_relay_list_v2_under(const BuildChain& chain,
                                                             messenger_store::EncryptedDb& db,
                                                             std::string_view json,
                                                             std::string_view expected_label,
                                                             int64_t now);

// Why a fetched version 2 list is not acceptable; the number is the order.
enum class RelayListRejection : uint8_t {
  NotConfigured,
  Malformed,
  Empty,
  NoPlacement,
  RefusedBase,  // a plain-HTTP base off this machine, or an endpoint with no way to it
  WrongChain,
  ForeignChain,
  Expired,
  OutsideDelegation,
  Rollback,
  ForeignRoot,
  BadSignature,
};

// Every reason at once, in the order of the numbers; the signature checks only when nothing
// else is wrong. Empty when the list is acceptable.
std::vector<RelayListRejection> observe_relay_list_rejections_under(
    const BuildChain& chain, messenger_store::EncryptedDb& db, std::string_view json,
    std::string_view expected_label, int64_t now);

}  // namespace messenger_app::swarm_routing
