// Receive slots: the place where a receiving device keeps one sending device's sender chain in
// one group. A slot id depends only on the sender's mailbox and Ed25519 key, so one device has
// one slot id in every group; the binding ("group_v2:" + pair hash of group and slot, naming
// the chain's generation and device), the chain owner (the one-to-one origin that installed
// it) and at most one recovery checkpoint (a later distribution of the same chain held back)
// are group-specific. The chain itself is the row (group, slot) of the sender-chain table.
// When a new generation replaces a slot, its previous binding and chain stay readable under
// the slot's previous-generation id until the next replacement, so that messages still on
// their way under the old chain open. This device's own binding is kept with the same
// functions, under the own mailbox id in place of a slot id. Identifier hashes are plain
// BLAKE3 of the compact JSON array of the two texts. Free functions on a borrowed profile
// database, on its thread; writes join the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core_crypto/group_sender_key.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

// How far past a checkpoint a message may lie and still be read from it.
inline constexpr uint32_t kCheckpointWindow = 10000;

// The compact JSON array of the two strings, ["a","b"], escaped as the record writers escape.
std::string pair_text(std::string_view a, std::string_view b);
// BLAKE3 of pair_text as 64 lower-case hex digits.
std::string pair_hash(std::string_view a, std::string_view b);

// "v2:" + pair hash of (sender mailbox, sender's Ed25519 key text).
std::string receive_slot(std::string_view sender_mailbox, std::string_view ed25519_b64);
// The slot id under which a slot's previous generation stays readable.
std::string previous_generation_slot(std::string_view slot);
// "group_v2:" + pair hash of (group id, slot id).
std::string binding_key(std::string_view group_id, std::string_view slot);
// "group_checkpoint:" + binding_key.
std::string checkpoint_key(std::string_view group_id, std::string_view slot);
// "group_chain_owner:{group_id}:{slot}".
std::string chain_owner_key(std::string_view group_id, std::string_view slot);

// The slot's binding: nothing when absent; Store when the read fails, Crypto when the stored
// value (the empty one included) is not a binding.
messaging::Result<std::optional<ChainBinding>> binding(messenger_store::EncryptedDb& db,
                                                       std::string_view group_id,
                                                       std::string_view slot);
messaging::Result<void> put_binding(messenger_store::EncryptedDb& db, std::string_view group_id,
                                    std::string_view slot, const ChainBinding& binding);

// The held-back distribution: nothing when absent or empty; Store when the read fails or the
// value is not a distribution.
messaging::Result<std::optional<GroupDist>> recovery_checkpoint(messenger_store::EncryptedDb& db,
                                                                std::string_view group_id,
                                                                std::string_view slot);

// The chain to read `message` from when the slot's current chain cannot: the checkpoint's key
// and iteration, when it is of the message's generation and signer, ahead of `chain`, and the
// message lies at most kCheckpointWindow past it (only the chain's iteration is read). The
// checkpoint stays stored. Crypto for a checkpoint whose key is not 32 bytes.
messaging::Result<std::optional<core_crypto::group_sender_key::SenderChain>> recover_chain(
    messenger_store::EncryptedDb& db, const GroupMsg& message, std::string_view slot,
    const core_crypto::group_sender_key::SenderChain& chain);

// After `message` was read and its chain stored: empties the checkpoint once the message is
// at or past it.
messaging::Result<void> discard_spent_checkpoint(messenger_store::EncryptedDb& db,
                                                 const GroupMsg& message, std::string_view slot);

}  // namespace messenger_app::groups::v2
