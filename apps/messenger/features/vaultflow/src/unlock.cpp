#include "messenger_app/vaultflow/unlock.h"

#include <system_error>

namespace messenger_app::vaultflow {

namespace {

using Clock = std::chrono::steady_clock;

// Stores the time since the last lap in `slot` and restarts, when timings were asked for.
class Laps {
 public:
  explicit Laps(UnlockTimings* timings) : timings_(timings), start_(Clock::now()) {}
  void lap(std::chrono::nanoseconds UnlockTimings::*slot) {
    if (!timings_) return;
    auto now = Clock::now();
    timings_->*slot = now - start_;
    start_ = now;
  }

 private:
  UnlockTimings* timings_;
  Clock::time_point start_;
};

}  // namespace

bool profile_exists(const std::filesystem::path& profile_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(profile_dir / kProfileMetaFile, ec)))
    return false;
  return std::filesystem::exists(std::filesystem::status(profile_dir / kDatabaseFile, ec));
}

messenger_store::Result<messenger_store::EncryptedDb> open_db(
    const std::filesystem::path& profile_dir, const ProfileKey& key) {
  return messenger_store::EncryptedDb::open(profile_dir / kDatabaseFile, key);
}

Result<messenger_store::EncryptedDb> unlock_profile(keystore::Keystore& keystore,
                                                    const std::filesystem::path& profile_dir,
                                                    Password password) {
  ProfileMeta meta = TRY(read_profile_meta(profile_dir));
  ProfileKey key = TRY(resolve_vault_key(keystore, profile_dir, meta, password));
  messenger_store::EncryptedDb db = TRY(open_db(profile_dir, key));
  TRY(enforce_profile_descriptor(db, meta));
  return db;
}

Result<OpenedProfile> unlock_full(keystore::Keystore& keystore,
                                  const std::filesystem::path& profile_dir, Password password) {
  return unlock_full_with_timings(keystore, profile_dir, password, nullptr);
}

Result<OpenedProfile> unlock_full_with_timings(keystore::Keystore& keystore,
                                               const std::filesystem::path& profile_dir,
                                               Password password, UnlockTimings* timings) {
  ProfileMeta meta = TRY(read_profile_meta(profile_dir));
  Laps laps(timings);
  ProfileKey key = TRY(resolve_vault_key(keystore, profile_dir, meta, password));
  laps.lap(&UnlockTimings::key_derivation);
  messenger_store::EncryptedDb db = TRY(open_db(profile_dir, key));
  laps.lap(&UnlockTimings::database_open);
  TRY(enforce_profile_descriptor(db, meta));
  ProfileKey history_key = derive_history_key(key);
  laps.lap(&UnlockTimings::descriptor_check);
  return OpenedProfile{std::move(db), std::move(key), std::move(history_key)};
}

}  // namespace messenger_app::vaultflow
