#include "messenger_app/vaultflow/restore.h"

#include "messenger_app/registration/backup_rotation_hint.h"
#include "messenger_app/vaultflow/media_export.h"
#include "messenger_store/sessions.h"
#include "messenger_vault/container.h"

namespace messenger_app::vaultflow {

namespace {

namespace store = messenger_store;
namespace container = messenger_vault::container;

// Whether the opened backup may be imported into the open profile: bound to the same identity
// and no older than the newest copy imported before.
Result<void> check_against_profile(store::EncryptedDb& db, const RestoredBackup& restored) {
  BackupBinding local = TRY(BackupBinding::of(db));
  if (!restored.binding) return base::fail(AppError::Kind::BackupUnbound);
  if (restored.binding->identity_fingerprint_hex != local.identity_fingerprint_hex)
    return base::fail(AppError::backup_identity_mismatch(restored.binding->address, local.address));
  std::optional<uint64_t> floor = TRY(backup_import_floor_ms(db));
  if (floor && restored.created_at_ms < *floor)
    return base::fail(AppError::backup_older_than_floor(restored.created_at_ms, *floor));
  return base::ok();
}

}  // namespace

Result<RestoredBackup> restore_from_backup(base::ByteView file, std::string_view password,
                                           container::Network expected_network) {
  if (file.size() > kMaxBackupFileBytes)
    return base::fail(AppError::backup_too_large(file.size(), kMaxBackupFileBytes));
  auto opened = container::open(file, base::as_bytes(password), expected_network, kBackupAppId);
  if (!opened) return base::fail(opened.error());
  RestoredBackup restored;
  restored.created_at_ms = opened->meta.created_at_ms;
  base::Bytes& app_data = opened->payload.app_data.bytes;
  if (!app_data.empty()) {
    auto data = wire_json::from_json<DataExport>(app_data);
    base::wipe(app_data.data(), app_data.size());
    // A backup whose data is damaged must not pass for one without data.
    if (!data) return base::fail(container::BackupError::Corrupt);
    restored.data = std::move(data).value();
  }
  auto binding = wire_json::from_json<BackupBinding>(opened->payload.manifest.bytes);
  if (binding && binding->kind == kBackupBindingKind) restored.binding = std::move(*binding);
  return restored;
}

Result<BackupContents> inspect_backup(store::EncryptedDb& db, base::ByteView file,
                                      std::string_view password,
                                      container::Network expected_network) {
  RestoredBackup restored = TRY(restore_from_backup(file, password, expected_network));
  {
    // The open profile's binding stores its blinding key when it has none yet; an inspection
    // leaves the store as it found it, so the checks run in a transaction that is rolled back.
    store::TxScope untouched = TRY(db.immediate_tx());
    TRY(check_against_profile(db, restored));
  }
  BackupContents contents{.binding = std::move(*restored.binding),
                          .network = expected_network,  // opening refused any other
                          .created_at_ms = restored.created_at_ms};
  if (const std::optional<DataExport>& data = restored.data) {
    contents.threads = data->threads.size();
    contents.messages = data->messages.size();
    contents.contacts = data->contacts.size();
    contents.groups = data->groups.size();
    contents.media = data->media.size();
  }
  return contents;
}

Result<ImportCounts> import_backup_into(store::EncryptedDb& db, const ProfileKey& history_key,
                                        const std::optional<std::filesystem::path>& media_dir,
                                        base::ByteView file, std::string_view password,
                                        container::Network expected_network) {
  RestoredBackup restored = TRY(restore_from_backup(file, password, expected_network));
  TRY(check_against_profile(db, restored));
  TRY(registration::remember_backup_rotation_hint(db, restored.binding->rotation_hint));
  if (!restored.data) return ImportCounts{};

  // The data, the stale sessions and the floor go together: a restore whose sessions could
  // still send, or that an older copy could undo, is not reported as done.
  store::TxScope tx = TRY(db.immediate_tx());
  ImportCounts counts = TRY(import_data_in_open_tx(db, history_key, *restored.data));
  TRY(store::mark_all_crypto_sessions_stale(db));
  TRY(raise_backup_import_floor_ms(db, restored.created_at_ms));
  TRY(tx.commit());

  if (media_dir) {
    auto media = import_media(*media_dir, history_key, *restored.data);
    if (media) {
      counts.media = media->stored;
      counts.media_skipped = media->skipped;
    } else {
      counts.media_skipped = restored.data->media.size();
    }
  }
  return counts;
}

}  // namespace messenger_app::vaultflow
