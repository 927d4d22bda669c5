// Unlocking a profile directory into an open database: find the key, open "messenger.db",
// hold it against the sealed descriptor and, for full unlocks, derive the history key. Free
// functions; each unlock opens a connection of its own for the calling thread.
#pragma once

#include <chrono>
#include <filesystem>

#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::vaultflow {

// How long each phase of a full unlock took; a phase that was not reached stays zero.
struct UnlockTimings {
  std::chrono::nanoseconds key_derivation{0};
  std::chrono::nanoseconds database_open{0};
  std::chrono::nanoseconds descriptor_check{0};
};

// True when both "profile.meta.json" and "messenger.db" are there (symbolic links followed).
bool profile_exists(const std::filesystem::path& profile_dir);

// Opens "messenger.db" of an already unlocked profile, without a descriptor check: the
// messaging worker's own connection.
messenger_store::Result<messenger_store::EncryptedDb> open_db(
    const std::filesystem::path& profile_dir, const ProfileKey& key);

Result<messenger_store::EncryptedDb> unlock_profile(keystore::Keystore& keystore,
                                                    const std::filesystem::path& profile_dir,
                                                    Password password);

Result<OpenedProfile> unlock_full(keystore::Keystore& keystore,
                                  const std::filesystem::path& profile_dir, Password password);

Result<OpenedProfile> unlock_full_with_timings(keystore::Keystore& keystore,
                                               const std::filesystem::path& profile_dir,
                                               Password password, UnlockTimings* timings);

}  // namespace messenger_app::vaultflow
