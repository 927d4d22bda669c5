// The values that carry mirror records between the devices of one account, all derived from the
// account's blinding key and the sync epoch ("md_sync_epoch", 8 bytes big-endian, read only):
// the sync mailbox, its sealing key and its owner token; and the owner token of this device's
// prekey mailbox, which does not depend on the epoch. Pure functions apart from the epoch read;
// the database's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "blake3/blake3.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

inline constexpr std::string_view kSyncEpochKey = "md_sync_epoch";

// At epoch 0 the kdf of `epoch0_label`; otherwise BLAKE3 of `later_label`, the key and the epoch
// as 8 bytes big-endian. Cannot fail.
blake3::Digest kdf_epoch(std::string_view epoch0_label, std::string_view later_label,
                         std::span<const uint8_t, 32> key, uint64_t epoch);

// The stored epoch; 0 for a missing value, one of another length than 8 bytes, or a failed read.
uint64_t sync_epoch(messenger_store::EncryptedDb& db);

// "mdsync:" and the first 24 hex characters of BLAKE3 of the epoch's mailbox key.
std::string sync_mailbox(const messaging::BlindingKey& blinding, uint64_t epoch);
// The key that seals mirror records of the epoch.
base::Secret<32> sync_sealing_key(const messaging::BlindingKey& blinding, uint64_t epoch);
// The owner token of the epoch's sync mailbox, used as 32 raw bytes.
base::Secret<32> sync_owner_token(const messaging::BlindingKey& blinding, uint64_t epoch);
// The owner token of this device's prekey mailbox.
base::Secret<32> device_prekey_owner_token(const messaging::BlindingKey& blinding);

}  // namespace messenger_app::multidevice
