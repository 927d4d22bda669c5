// The message keys a receive slot's chain stepped over: when a message opens ahead of the
// chain, the keys of the indexes it skipped are kept (the newest kMaxSkippedKeys of the slot),
// so that a message of the swarm that arrives after a later one of its sender still opens; a
// key is forgotten once its message opened. Kept per group and slot in the profile store under
// "group_skipped:" + group + ":" + slot, as records of a big-endian u32 index and its 32-byte
// key. Free functions on a borrowed profile database, on its thread; writes join the caller's
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core_crypto/group_sender_key.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// The most keys one slot keeps; the oldest go first.
inline constexpr size_t kMaxSkippedKeys = 64;

// Keeps the keys of the indexes from `before`'s iteration up to `opened` (not included), the
// newest kMaxSkippedKeys of them, beside those the slot keeps already.
messaging::Result<void> keep_skipped_keys(messenger_store::EncryptedDb& db,
                                          std::string_view group_id, std::string_view slot,
                                          const core_crypto::group_sender_key::SenderChain& before,
                                          uint32_t opened);

// The kept key of `index`; nothing when the slot keeps none for it.
messaging::Result<std::optional<core_crypto::group_sender_key::MessageKey>> skipped_key(
    messenger_store::EncryptedDb& db, std::string_view group_id, std::string_view slot,
    uint32_t index);
// Removes the kept key of `index` (once its message opened).
messaging::Result<void> forget_skipped_key(messenger_store::EncryptedDb& db,
                                           std::string_view group_id, std::string_view slot,
                                           uint32_t index);

}  // namespace messenger_app::groups
