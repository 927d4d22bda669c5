// Making a profile backup (.tavbak): the identity binding that names the profile's identity,
// the data export with its media, and the wallet check; the import floor and the stale marking
// a restore leaves behind; and the history key of a profile directory. Free functions on the
// caller's thread with the database handle the caller holds; each backup runs Argon2id (64 MiB).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/network.h"

namespace messenger_app::vaultflow {

inline constexpr std::string_view kBackupBindingKind = "tavrin.backup-binding.v1";
inline constexpr std::string_view kBackupAppId = "tavrin-messenger";
inline constexpr std::string_view kImportFloorKey = "tavbak_import_floor_ms_v1";
// The largest record JSON a backup carries; written as a decimal byte array in the container
// body, it costs up to four times as much there.
inline constexpr uint64_t kMaxAppDataBytes = uint64_t(256) << 20;
// The largest .tavbak a restore reads: what a backup of kMaxAppDataBytes can come to.
inline constexpr uint64_t kMaxBackupFileBytes = 4 * kMaxAppDataBytes + (uint64_t(1) << 20);

// Which identity a backup belongs to; travels as JSON in the sealed "manifest" section.
struct BackupBinding {
  static constexpr std::string_view kJsonName = "BackupBinding";
  std::string kind{kBackupBindingKind};
  std::string identity_fingerprint_hex;  // BLAKE3 of the rotation-0 identity key
  std::string compartment_kind;          // the "account_kind" text
  std::string address;                   // the account mailbox
  std::optional<uint32_t> rotation_hint;

  template <class V>
  void fields(V& v) {
    v("kind", kind);
    v("identity_fingerprint_hex", identity_fingerprint_hex);
    v("compartment_kind", compartment_kind);
    v("address", address);
    v("rotation_hint", rotation_hint, wire_json::omit_when_absent);
  }
  bool operator==(const BackupBinding&) const = default;

  // The binding of the open profile. MetaInvalid when the account mailbox is not available;
  // the identity key's own errors. May create and store the blinding key.
  static Result<BackupBinding> of(messenger_store::EncryptedDb& db);
};

struct BackupSelection {
  bool include_wallet = false;
  ExportSelection data;
};

// Without a history key, or with nothing selected, the backup holds the binding only. The
// wallet check needs the identity seed only when a payment seed is stored: a seedless profile
// backs up without the wallet. BackupTooLarge when the media or the record exceed their bounds.
Result<base::Bytes> create_backup_full(messenger_store::EncryptedDb& db, std::string_view password,
                                       messenger_vault::container::Network network,
                                       std::string_view client_label,
                                       const BackupSelection& selection,
                                       const ProfileKey* history_key,
                                       const std::optional<std::filesystem::path>& media_dir);

Result<base::Bytes> create_backup_full_at(
    messenger_store::EncryptedDb& db, std::string_view password,
    messenger_vault::container::Network network, std::string_view client_label,
    const BackupSelection& selection, const ProfileKey* history_key,
    const std::optional<std::filesystem::path>& media_dir, uint64_t created_at_ms);

// The stored floor ("tavbak_import_floor_ms_v1", 8 bytes big-endian); another length is none.
Result<std::optional<uint64_t>> backup_import_floor_ms(messenger_store::EncryptedDb& db);
// Raises the floor to `time_ms`; it never goes down.
Result<void> raise_backup_import_floor_ms(messenger_store::EncryptedDb& db, uint64_t time_ms);

// Flags every stored one-to-one session as restored: none sends until it is written anew.
Result<void> mark_sessions_stale_after_restore(messenger_store::EncryptedDb& db);

// The history key of the profile in `profile_dir`, its key found as unlocking finds it.
Result<ProfileKey> derive_history_key(keystore::Keystore& keystore,
                                      const std::filesystem::path& profile_dir, Password password);

}  // namespace messenger_app::vaultflow
