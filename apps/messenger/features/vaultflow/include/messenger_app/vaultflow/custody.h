// Where a profile's 32-byte key lives and how it is found again: derived from the password
// (Argon2id), held in the OS keyring, or, only with TAVRIN_DISABLE_KEYRING, disclosed on disk
// in the metadata file. Free functions; any thread. They block for Argon2id (64 MiB) and
// D-Bus work, so callers keep them off the window thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_app/vaultflow/profile_meta.h"

namespace messenger_app::vaultflow {

inline constexpr size_t kProfileKeySize = 32;
inline constexpr size_t kProfileSaltSize = 16;
using ProfileKey = base::Secret<kProfileKeySize>;

// A password as the user typed it (UTF-8); absent for a profile without one.
using Password = std::optional<std::string_view>;

// The key of a new profile and the custody fields of its metadata.
struct EstablishedProfileKey {
  std::optional<std::string> key_id;  // present whenever no password was given
  ProfileKey key;
  bool password_skipped = false;
  bool key_in_keyring = false;
  bool keyring_bypassed = false;
  std::optional<base::SecretBytes> device_key_hex;  // only when keyring_bypassed
};

// A password gives Argon2id of it (Backup on bad parameters) and leaves the keyring alone.
// Without one, a random key goes into the keyring, or, when the keyring refuses and
// TAVRIN_DISABLE_KEYRING is set, onto disk; otherwise KeyringMismatch or KeyringUnavailable,
// leaving nothing behind.
Result<EstablishedProfileKey> establish_profile_key(keystore::Keystore& keystore, Password password,
                                                    std::span<const uint8_t, kProfileSaltSize> salt,
                                                    uint32_t m_cost, uint32_t t_cost,
                                                    uint32_t p_cost);

// The key of an existing profile, chosen by its metadata. An on-disk key is moved into the
// keyring when that now works, and `meta` and the metadata file are updated to say so.
Result<ProfileKey> resolve_vault_key(keystore::Keystore& keystore,
                                     const std::filesystem::path& profile_dir, ProfileMeta& meta,
                                     Password password);

// HKDF-SHA256 of the profile key, no salt, info "tavrin-msg:v1:history-key".
ProfileKey derive_history_key(const ProfileKey& profile_key);

// The key check kept in the metadata ("key_check"): lower-case hex of HKDF-SHA256 of the profile
// key, no salt, info "tavrin-msg:v1:profile-key-check". It only says whether a key is the
// profile's, which the database's first page says as well; it tells a wrong key from a damaged
// first page.
std::string profile_key_check(const ProfileKey& profile_key);
// Whether `meta` holds the key check of `profile_key`; nothing when it holds none.
std::optional<bool> key_check_matches(const ProfileMeta& meta, const ProfileKey& profile_key);

// Mode 0600 on the database and its "-wal" and "-shm" companions, ignoring failures.
void secure_db_files(const std::filesystem::path& database_path);

// Deletes the profile's keyring entry, if its metadata names one.
void forget_device_key(keystore::Keystore& keystore, const std::filesystem::path& profile_dir);

}  // namespace messenger_app::vaultflow
