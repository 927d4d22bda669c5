/*
 * Builds a sealed profile backup from an open database and keeps the marks an import relies on.
 * Creation reads the identity binding for the manifest, checks the payment seed if asked, exports
 * the chosen data as JSON and seals it all under the password. The import side uses the stored
 * floor, which only rises, and the flagging of sessions as stale. Decrypted data passes through
 * several buffers on the way, and each step overwrites its own plain copy once the next one holds
 * the bytes.
 */
#include "messenger_app/vaultflow/backup.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/media_export.h"
#include "messenger_app/vaultflow/profile_meta.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"
#include "messenger_vault/container.h"
#include "messenger_vault/seed.h"

namespace messenger_app::vaultflow {

namespace {

namespace store = messenger_store;
namespace container = messenger_vault::container;

// Makes a second copy and leaves the source as it was, so a caller with secret text has two
// buffers to wipe.
base::Bytes bytes_of(std::string_view text) {
  base::ByteView view = base::as_bytes(text);
  return base::Bytes(view.begin(), view.end());
}

// A stored payment seed must be the wallet root the identity seed derives: only such a seed
// comes back when the identity is restored from its phrase.
Result<void> check_wallet(store::EncryptedDb& db) {
  // A profile with no payment seed, or an empty one, has nothing to compare and passes.
  std::optional<base::Bytes> payment = store::get_blob(db, messenger_store::kPaymentSeedKey);
  if (!payment || payment->empty()) return base::ok();
  // The seed moves to a buffer that wipes itself, and the plain copy is overwritten at once, so
  // the early returns below leave none behind.
  base::SecretBytes payment_seed(*payment);
  base::wipe(payment->data(), payment->size());
  std::optional<base::Bytes> stored = store::get_blob(db, messenger_store::kIdentitySeedKey);
  // Without an identity seed of the exact size the wallet cannot be derived again, so the backup
  // is refused. A seed of the wrong length is still wiped first.
  if (!stored || stored->size() != messenger_vault::seed::kSeedSize) {
    if (stored) base::wipe(stored->data(), stored->size());
    return base::fail(AppError::Kind::MetaInvalid);
  }
  messenger_vault::seed::IdentitySeed seed(
      base::Secret<messenger_vault::seed::kSeedSize>::from(*stored));
  base::wipe(stored->data(), stored->size());
  base::Secret<messenger_vault::seed::kRootIkmSize> root = seed.main_root_ikm();
  auto wallet = core_crypto::root_kdf::derive_wallet(root.view());
  // The lengths are compared first, so the constant-time comparison gets two buffers of equal
  // size.
  if (payment_seed.size() != wallet.size() ||
      !base::constant_time_equal(payment_seed.view(), wallet.view()))
    return base::fail(AppError::Kind::LegacyPaymentSeed);
  return base::ok();
}

// The record JSON for "app_data"; the record is wiped when this returns.
Result<base::Bytes> export_app_data(store::EncryptedDb& db, const ProfileKey& history_key,
                                    const ExportSelection& selection,
                                    const std::optional<std::filesystem::path>& media_dir) {
  DataExport data = TRY(export_data(db, history_key, selection));
  // Without a directory the media list stays empty even when media is selected. With one,
  // export_media applies its default limit of 64 MiB on disk.
  if (media_dir && selection.media) data.media = TRY(export_media(*media_dir, history_key));
  std::string json = wire_json::to_json(data);
  // Measures the JSON text, not the raw bytes: a byte of 255 takes four characters with its comma.
  // The wipe overwrites the characters but keeps the length, so the size can still be reported
  // after it.
  if (json.size() > kMaxAppDataBytes) {
    base::wipe(json.data(), json.size());
    return base::fail(AppError::backup_too_large(json.size(), kMaxAppDataBytes));
  }
  base::Bytes bytes = bytes_of(json);
  base::wipe(json.data(), json.size());
  return bytes;
}

}  // namespace

// Reads the identity from the database alone. The fingerprint is the BLAKE3 hash of the public key
// in hex, the same form the profile descriptor holds. A failing mailbox lookup is reported as
// MetaInvalid, without its own cause.
Result<BackupBinding> BackupBinding::of(store::EncryptedDb& db) {
  BackupBinding binding;
  binding.compartment_kind = read_account_kind(db);
  auto compartment = messenger_vault::seed::from_account_kind(binding.compartment_kind);
  std::array<uint8_t, 32> public_key = TRY(descriptor_identity_pub(db, compartment));
  binding.identity_fingerprint_hex = to_hex(blake3::hash(public_key));
  auto address = multidevice::account_mailbox(db);
  if (!address) return base::fail(AppError::Kind::MetaInvalid);
  binding.address = std::move(address).value();
  std::optional<base::Bytes> rotation = store::get_blob(db, messenger_store::kRotationIndexKey);
  // The index is four bytes, high byte first: 00 00 01 02 gives 258. A missing value, another
  // length or an index of 0 leaves the hint unset and is no error.
  if (rotation && rotation->size() == 4) {
    const base::Bytes& b = *rotation;
    uint32_t index = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (index != 0) binding.rotation_hint = index;
  }
  return binding;
}

Result<base::Bytes> create_backup_full(store::EncryptedDb& db, std::string_view password,
                                       container::Network network, std::string_view client_label,
                                       const BackupSelection& selection,
                                       const ProfileKey* history_key,
                                       const std::optional<std::filesystem::path>& media_dir) {
  // The clock is read here only; the variant below takes the time as an argument, which lets a
  // caller fix it.
  return create_backup_full_at(db, password, network, client_label, selection, history_key,
                               media_dir, base::unix_millis());
}

Result<base::Bytes> create_backup_full_at(store::EncryptedDb& db, std::string_view password,
                                          container::Network network, std::string_view client_label,
                                          const BackupSelection& selection,
                                          const ProfileKey* history_key,
                                          const std::optional<std::filesystem::path>& media_dir,
                                          uint64_t created_at_ms) {
  container::BackupPayload payload;
  BackupBinding binding = TRY(BackupBinding::of(db));
  payload.manifest = {2, bytes_of(wire_json::to_json(binding))};
  // Runs before the export, so a refused seed costs no decryption of messages or media. It is a
  // check only: no payment seed is put into the payload.
  if (selection.include_wallet) TRY(check_wallet(db));
  // Without a history key the data section stays empty, whatever the selection says.
  if (history_key && selection.data.any()) {
    payload.app_data = {1, TRY(export_app_data(db, *history_key, selection.data, media_dir))};
  }

  container::BackupMeta meta;
  meta.app_id = std::string(kBackupAppId);
  // This holds the client's label; the identity binding travels in the manifest.
  meta.binding = std::string(client_label);
  meta.created_at_ms = created_at_ms;
  core_crypto::random::generate_random_bytes(meta.backup_id);
  // Argon2id costs: 65536 KiB, which is 64 MiB, with 3 passes and 4 lanes, the same as the
  // defaults in ProfileMeta.
  meta.m_cost = 65536;
  meta.t_cost = 3;
  meta.p_cost = 4;
  meta.network = network;
  auto sealed = container::seal(payload, base::as_bytes(password), meta);
  // Wiped before the result is looked at, so the plain data is gone when sealing fails too.
  base::wipe(payload.app_data.bytes.data(), payload.app_data.bytes.size());
  if (!sealed) return base::fail(sealed.error());
  return std::move(sealed).value();
}

Result<std::optional<uint64_t>> backup_import_floor_ms(store::EncryptedDb& db) {
  std::optional<base::Bytes> stored = TRY(store::read_blob(db, kImportFloorKey));
  // A missing floor or one that is not 8 bytes long reads as no floor; a failed read is returned
  // as an error.
  if (!stored || stored->size() != 8) return std::optional<uint64_t>();
  uint64_t floor = 0;
  for (uint8_t b : *stored) floor = floor << 8 | b;
  return std::optional<uint64_t>(floor);
}

Result<void> raise_backup_import_floor_ms(store::EncryptedDb& db, uint64_t time_ms) {
  // Never lowers the floor: with 2000 stored, a time of 1500 writes 2000 again. The read and the
  // write are separate steps and no transaction is opened here, so the caller's transaction has to
  // hold them together with the merged data.
  uint64_t floor = std::max(time_ms, TRY(backup_import_floor_ms(db)).value_or(0));
  std::array<uint8_t, 8> bytes{};
  // High byte first, as backup_import_floor_ms reads it back; changing one order means changing
  // the other.
  for (size_t i = 0; i < 8; ++i) bytes[i] = uint8_t(floor >> (56 - 8 * i));
  TRY(store::put_blob(db, kImportFloorKey, bytes));
  return base::ok();
}

// Drops any value the store returns and passes on a failure, so that the caller can give up its
// transaction.
Result<void> mark_sessions_stale_after_restore(store::EncryptedDb& db) {
  TRY(store::mark_all_crypto_sessions_stale(db));
  return base::ok();
}

Result<ProfileKey> derive_history_key(keystore::Keystore& keystore,
                                      const std::filesystem::path& profile_dir, Password password) {
  ProfileMeta meta = TRY(read_profile_meta(profile_dir));
  ProfileKey profile_key = TRY(resolve_vault_key(keystore, profile_dir, meta, password));
  // Calls the overload that takes the profile key, so this is no recursion.
  return derive_history_key(profile_key);
}

}  // namespace messenger_app::vaultflow
