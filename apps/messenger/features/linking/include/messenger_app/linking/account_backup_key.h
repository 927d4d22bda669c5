// The account backup key record in a profile store: "TBK1", the epoch, the network, profile
// kind and account number it belongs to from epoch 2 on, and the 32-byte key; and the lift of
// the older bare key into it. Free functions on the caller's thread and database handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "core_crypto/root_kdf.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::pairing {

inline constexpr std::string_view kAccountBackupKeyRecordKey = "account_backup_key_record";
inline constexpr std::string_view kLegacyAccountBackupKey = "account_backup_key";
inline constexpr std::string_view kAccountBackupKeyMagic = "TBK1";
inline constexpr size_t kRecordSizeWithoutDomain = 41;
inline constexpr size_t kRecordSizeWithDomain = 47;

struct AccountBackupKeyRefusal {
  enum class Kind : uint8_t {
    LegacyWithoutEpoch = 0,  // not produced here: the text for readers of the bare key
    NoEpoch = 1,
    Epoch = 2,               // epoch_error
    EpochWithoutDomain = 3,  // epoch
    Corrupt = 4,             // detail: what is wrong
    Store = 5,               // detail: the store error's debug text
  };
  Kind kind = Kind::NoEpoch;
  core_crypto::root_kdf::BackupEpochError epoch_error;
  uint32_t epoch = 0;
  std::string detail;

  bool operator==(const AccountBackupKeyRefusal&) const = default;
};

// The Russian text shown to the user.
std::string display(const AccountBackupKeyRefusal& refusal);

// 41 bytes for epoch 1 (no domain), 47 for epoch 2 (with its domain); every other pairing of
// epoch and domain is refused.
base::Result<base::SecretBytes, AccountBackupKeyRefusal> encode_account_backup_key(
    const base::Secret<32>& key, std::optional<uint32_t> epoch,
    const std::optional<core_crypto::root_kdf::BackupDomain>& domain);

// Encodes and writes kAccountBackupKeyRecordKey.
base::Result<void, AccountBackupKeyRefusal> store_account_backup_key(
    messenger_store::EncryptedDb& db, const base::Secret<32>& key, std::optional<uint32_t> epoch,
    const std::optional<core_crypto::root_kdf::BackupDomain>& domain);

// True when a bare legacy key was moved into an epoch-1 record (and the legacy blob emptied, in
// one transaction, or the caller's); false when a record exists or there is no legacy key.
base::Result<bool, AccountBackupKeyRefusal> lift_legacy_account_backup_key(
    messenger_store::EncryptedDb& db);

}  // namespace messenger_app::pairing
