/*
 * Establishes, recovers and checks the key that opens a profile's database. With a password the
 * key is derived from it and the stored salt and costs; without one it is random and lives in the
 * keyring or, when the keystore is disabled, as hex in the metadata. `establish_profile_key` makes
 * that choice at creation, and `resolve_vault_key` follows the flags it left in the metadata. The
 * history key and the key check are both derived from this key.
 */
#include "messenger_app/vaultflow/custody.h"

#include "base/encoding.h"
#include "core_crypto/kdf.h"
#include "core_crypto/random.h"
#include "hex_key.h"
#include "messenger_app/vaultflow/private_file.h"
#include "messenger_vault/container.h"

namespace messenger_app::vaultflow {

namespace {

using keystore::KeyringStoreOutcome;

Result<ProfileKey> password_key(std::string_view password, base::ByteView salt, uint32_t m_cost,
                                uint32_t t_cost, uint32_t p_cost) {
  // Must precede the fixed-size span below, whose constructor requires exactly this many bytes.
  if (salt.size() != kProfileSaltSize) return base::fail(AppError::Kind::MetaInvalid);
  std::span<const uint8_t, kProfileSaltSize> fixed(salt.data(), kProfileSaltSize);
  return TRY(messenger_vault::container::derive_vault_key(base::as_bytes(password), fixed, m_cost,
                                                          t_cost, p_cost));
}

// 16 random bytes give a name of 32 hex characters.
std::string new_key_id() {
  uint8_t id[16];
  core_crypto::random::generate_random_bytes(id);
  return to_hex(id);
}

base::SecretBytes hex_text(const ProfileKey& key) {
  std::string text = to_hex(key.view());
  base::SecretBytes secret(base::as_bytes(text));
  // The string is an ordinary one that would leave the key text in freed memory, so it is
  // overwritten once copied.
  base::wipe(text.data(), text.size());
  return secret;
}

}  // namespace

Result<EstablishedProfileKey> establish_profile_key(keystore::Keystore& keystore, Password password,
                                                    std::span<const uint8_t, kProfileSaltSize> salt,
                                                    uint32_t m_cost, uint32_t t_cost,
                                                    uint32_t p_cost) {
  if (password) {
    EstablishedProfileKey established;
    established.key = TRY(password_key(*password, salt, m_cost, t_cost, p_cost));
    return established;
  }
  EstablishedProfileKey established;
  core_crypto::random::generate_random_bytes(established.key.span());
  // Set even if the keyring turns out to be bypassed, so that `resolve_vault_key` can reuse the
  // name when it moves the key there later.
  established.key_id = new_key_id();
  established.password_skipped = true;
  KeyringStoreOutcome outcome =
      keystore::store_verified(keystore, *established.key_id, established.key.view());
  if (outcome == KeyringStoreOutcome::StoreVerified) {
    established.key_in_keyring = true;
    return established;
  }
  // A keyring that fails while enabled ends the creation. The key is written as text only when the
  // keystore is disabled.
  if (!keystore::disabled()) {
    return base::fail(outcome == KeyringStoreOutcome::StoreMismatch
                          ? AppError::Kind::KeyringMismatch
                          : AppError::Kind::KeyringUnavailable);
  }
  established.keyring_bypassed = true;
  established.device_key_hex = hex_text(established.key);
  return established;
}

// `meta` is both input and output: moving a key into the keyring updates it in place as well as on
// disk.
Result<ProfileKey> resolve_vault_key(keystore::Keystore& keystore,
                                     const std::filesystem::path& profile_dir, ProfileMeta& meta,
                                     Password password) {
  if (meta.password_skipped && meta.key_in_keyring) {
    if (!meta.key_id) return base::fail(AppError::Kind::MetaInvalid);
    std::optional<base::SecretBytes> secret = keystore::load(keystore, *meta.key_id);
    // No replacement key is made, since a new one could not open the existing database.
    if (!secret) return base::fail(AppError::Kind::KeyWithheld);
    if (secret->size() != kProfileKeySize) return base::fail(AppError::Kind::MetaInvalid);
    return ProfileKey::from(secret->view());
  }
  if (meta.password_skipped) {
    if (!meta.device_key_hex) return base::fail(AppError::Kind::MetaInvalid);
    std::optional<ProfileKey> key = parse_hex_key<kProfileKeySize>(meta.device_key_hex->view());
    if (!key) return base::fail(AppError::Kind::MetaInvalid);
    // The keyring may have become available since creation, so each unlock from file tries to move
    // the key there. If storing fails, the metadata stays as it was and the key from the file is
    // still returned.
    if (!keystore::disabled()) {
      std::string name = meta.key_id ? *meta.key_id : new_key_id();
      if (keystore::store_verified(keystore, name, key->view()) ==
          KeyringStoreOutcome::StoreVerified) {
        meta.key_id = std::move(name);
        meta.key_in_keyring = true;
        meta.device_key_hex.reset();
        // The key is in the keyring now; a file that still holds it on disk is only stale.
        (void)persist_profile_meta(profile_dir, meta);
      }
    }
    return std::move(*key);
  }
  // Checked before the password, so damaged metadata is reported as such and the user is not asked
  // for a password first.
  if (meta.salt.size() != kProfileSaltSize) return base::fail(AppError::Kind::MetaInvalid);
  if (!password) return base::fail(AppError::Kind::PasswordRequired);
  return password_key(*password, meta.salt, meta.m_cost, meta.t_cost, meta.p_cost);
}

// The label is part of the derivation. Changing it gives a different key, and history already
// stored could no longer be decrypted.
ProfileKey derive_history_key(const ProfileKey& profile_key) {
  return core_crypto::kdf::derive_key_custom_info(profile_key.view(), std::nullopt,
                                                  base::as_bytes("tavrin-msg:v1:history-key"))
      .secret()
      .clone();
}

// Uses a label of its own, so the value written to the metadata differs from the history key.
std::string profile_key_check(const ProfileKey& profile_key) {
  const ProfileKey check =
      core_crypto::kdf::derive_key_custom_info(profile_key.view(), std::nullopt,
                                               base::as_bytes("tavrin-msg:v1:profile-key-check"))
          .secret()
          .clone();
  return to_hex(check.view());
}

// Has three results: nothing when the metadata holds no check, otherwise whether the key matches.
// Callers must not read the empty result as a mismatch.
std::optional<bool> key_check_matches(const ProfileMeta& meta, const ProfileKey& profile_key) {
  if (!meta.key_check) return std::nullopt;
  const std::string expected = profile_key_check(profile_key);
  return meta.key_check->size() == expected.size() &&
         base::constant_time_equal(base::as_bytes(*meta.key_check), base::as_bytes(expected));
}

void secure_db_files(const std::filesystem::path& database_path) {
  restrict_to_owner(database_path);
  std::filesystem::path wal = database_path;
  wal += "-wal";
  restrict_to_owner(wal);
  std::filesystem::path shm = database_path;
  shm += "-shm";
  restrict_to_owner(shm);
}

// Needs the metadata to find the key id, so call it before the profile directory is deleted.
// Unreadable metadata makes it do nothing.
void forget_device_key(keystore::Keystore& keystore, const std::filesystem::path& profile_dir) {
  auto meta = read_profile_meta(profile_dir);
  if (!meta) return;
  if (meta->key_in_keyring && meta->key_id) keystore::delete_entry(keystore, *meta->key_id);
}

}  // namespace messenger_app::vaultflow
