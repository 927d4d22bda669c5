// Opening a profile backup, inspecting what it holds, and importing it into the open profile of
// the same identity, no older than the newest backup imported before. Free functions on the
// caller's thread with the database handle the caller holds; each runs Argon2id (64 MiB).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/backup.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/network.h"

namespace messenger_app::vaultflow {

struct RestoredBackup {
  std::optional<BackupBinding> binding;  // none when the manifest names no identity
  std::optional<DataExport> data;        // none when the backup carries no data
  uint64_t created_at_ms = 0;
};

// Backup for a container that does not open (wrong password, network, damage); Backup with
// Corrupt for a data section that does not read; BackupTooLarge for a file over
// kMaxBackupFileBytes, before any key work.
Result<RestoredBackup> restore_from_backup(base::ByteView container, std::string_view password,
                                           messenger_vault::container::Network expected_network);

// What a backup holds, as an import would find it: the identity it is bound to (the open
// profile's, since inspecting refuses any other), the network and the time it was made, and how
// many threads, messages, contacts, groups and media files its data carries (all 0 without data).
struct BackupContents {
  BackupBinding binding;
  messenger_vault::container::Network network = messenger_vault::container::Network::Mainnet;
  uint64_t created_at_ms = 0;
  uint64_t threads = 0;
  uint64_t messages = 0;
  uint64_t contacts = 0;
  uint64_t groups = 0;
  uint64_t media = 0;

  bool operator==(const BackupContents&) const = default;
};

// Opens the backup and holds it against the open profile as import_backup_into does, with its
// errors in the same order, and writes nothing: neither the profile's store nor any file.
Result<BackupContents> inspect_backup(messenger_store::EncryptedDb& db, base::ByteView container,
                                      std::string_view password,
                                      messenger_vault::container::Network expected_network);

// Checks the binding (BackupUnbound, BackupIdentityMismatch) and the floor
// (BackupOlderThanFloor), records the rotation hint, then merges the data, flags every session
// stale and raises the floor in one transaction: all of it or none. Media files follow; the
// counts say what was written. A backup without data changes nothing but the rotation hint.
Result<ImportCounts> import_backup_into(messenger_store::EncryptedDb& db,
                                        const ProfileKey& history_key,
                                        const std::optional<std::filesystem::path>& media_dir,
                                        base::ByteView container, std::string_view password,
                                        messenger_vault::container::Network expected_network);

}  // namespace messenger_app::vaultflow
