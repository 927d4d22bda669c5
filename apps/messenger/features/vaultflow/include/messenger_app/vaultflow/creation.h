// Creating a profile directory (its SQLCipher database and its metadata file with the sealed
// descriptor) from an identity seed, from an enrolled identity root, or bare; and the check
// of an opened profile against its descriptor. Free functions on the creating thread; the
// database handle they return is single-threaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/registration/identity_root.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_app/vaultflow/profile_meta.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/network.h"
#include "messenger_vault/seed.h"

namespace messenger_app::vaultflow {

// What the session backend says about a new identity besides its seed or root.
struct DescriptorInputs {
  std::string account_kind;
  uint8_t kind_tag = 1;
  bool legacy_import = false;
  uint8_t mode_tag = 1;  // also the identity derivation and the "reg_root_kdf_mode" entry
  uint8_t root_source_tag = 1;
  uint8_t custody_tag = 1;
};

// What an enrolled device keeps instead of a seed.
struct SeedlessEnrollment {
  registration::IdentityRoot root;  // kind 2 (detached root) or 3 (pinned scalar)
  std::optional<base::Secret<32>> blinding_key;

  // Writes the blinding key, the root or scalar and the root kind as the scheme byte;
  // SeedlessRootRequired for a seed-backed root.
  Result<void> persist(messenger_store::EncryptedDb& db) const;
};

// An open profile with its key and history key.
struct OpenedProfile {
  messenger_store::EncryptedDb db;
  ProfileKey profile_key;
  ProfileKey history_key;
};

// "account_kind" as text; empty when absent, unreadable or not UTF-8.
std::string read_account_kind(messenger_store::EncryptedDb& db);

// The compartment identity's Ed25519 public key at rotation 0.
Result<std::array<uint8_t, 32>> descriptor_identity_pub(
    messenger_store::EncryptedDb& db, messenger_vault::seed::Compartment compartment);

// Holds the opened profile against its derivation markers and its descriptor.
Result<void> enforce_profile_descriptor(messenger_store::EncryptedDb& db, const ProfileMeta& meta);

// On failure every creation removes what it made (database files, keyring entry, the
// directories it created), so that a retry in the same directory starts afresh. The caller
// makes sure the directory holds no profile yet.
Result<messenger_store::EncryptedDb> init_profile(keystore::Keystore& keystore,
                                                  const std::filesystem::path& profile_dir,
                                                  Password password,
                                                  messenger_vault::container::Network network,
                                                  const messenger_vault::seed::IdentitySeed& seed);

Result<OpenedProfile> init_profile_full(keystore::Keystore& keystore,
                                        const std::filesystem::path& profile_dir, Password password,
                                        messenger_vault::container::Network network,
                                        const messenger_vault::seed::IdentitySeed& seed,
                                        const DescriptorInputs& inputs);

// Writes more into a seedless profile after its enrollment and before it is committed; its
// failure undoes the creation like any other.
using FillProfile = std::function<Result<void>(messenger_store::EncryptedDb&)>;

Result<OpenedProfile> init_profile_seedless(keystore::Keystore& keystore,
                                            const std::filesystem::path& profile_dir,
                                            Password password,
                                            messenger_vault::container::Network network,
                                            const SeedlessEnrollment& enrollment,
                                            const DescriptorInputs& inputs,
                                            const FillProfile& fill = {});

// "Unverified" 1, "Verified" 2, "IdentityChanged" 3, "Blocked" 4, anything else 0.
uint8_t trust_rank(std::string_view trust);

}  // namespace messenger_app::vaultflow
