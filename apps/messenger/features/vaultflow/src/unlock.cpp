#include "messenger_app/vaultflow/unlock.h"

#include <system_error>

#include "messenger_store/inspection.h"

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

// A store refused at its first page: a key check that takes the key says the page is damaged,
// one that refuses it says the key is not the profile's; without a check the file cannot tell.
AppError first_page_refused(const ProfileMeta& meta, const ProfileKey& key) {
  const std::optional<bool> check = key_check_matches(meta, key);
  using StoreError = messenger_store::StoreError;
  if (check == std::optional<bool>(true)) return StoreError(StoreError::Kind::Damaged);
  // A key from the keyring or the metadata file was never typed: it is wrong only as a file is.
  if (meta.password_skipped) return StoreError(StoreError::Kind::WrongKeyOrCorrupt);
  return check ? AppError::Kind::WrongPassword : AppError::Kind::WrongPasswordOrDamaged;
}

// Both files before anything is derived, moved or written: a database made anew at unlock would
// be keyed with whatever was typed and hide the loss from every later unlock.
Result<void> require_files(const std::filesystem::path& profile_dir) {
  std::error_code ec;
  if (std::filesystem::file_size(profile_dir / kDatabaseFile, ec) == 0 || ec)
    return base::fail(AppError::Kind::DatabaseMissing);
  return base::ok();
}

// The database read back whole before it is opened for writing (messenger_store::inspect_store),
// so that damage is told from a wrong key and nothing is written over it. A key that opens it is
// the profile's: a key check that is missing (an older profile) or does not take it is written
// anew.
Result<messenger_store::EncryptedDb> open_unlocked(const std::filesystem::path& profile_dir,
                                                   ProfileMeta& meta, const ProfileKey& key) {
  const std::filesystem::path path = profile_dir / kDatabaseFile;
  if (auto inspected = messenger_store::inspect_store(path, key); !inspected) {
    switch (inspected.error().kind) {
      case messenger_store::StoreError::Kind::Missing:
        return base::fail(AppError::Kind::DatabaseMissing);
      case messenger_store::StoreError::Kind::WrongKeyOrCorrupt:
        return base::fail(first_page_refused(meta, key));
      default:
        return base::fail(std::move(inspected).error());
    }
  }
  messenger_store::EncryptedDb db = TRY(messenger_store::EncryptedDb::open_existing(path, key));
  if (key_check_matches(meta, key) != std::optional<bool>(true)) {
    meta.key_check = profile_key_check(key);
    (void)persist_profile_meta(profile_dir, meta);
  }
  return db;
}

}  // namespace

bool profile_exists(const std::filesystem::path& profile_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(profile_dir / kProfileMetaFile, ec)))
    return false;
  return std::filesystem::exists(std::filesystem::status(profile_dir / kDatabaseFile, ec));
}

messenger_store::Result<messenger_store::EncryptedDb> open_db(
    const std::filesystem::path& profile_dir, const ProfileKey& key) {
  return messenger_store::EncryptedDb::open_existing(profile_dir / kDatabaseFile, key);
}

Result<messenger_store::EncryptedDb> unlock_profile(keystore::Keystore& keystore,
                                                    const std::filesystem::path& profile_dir,
                                                    Password password) {
  return std::move(TRY(unlock_full(keystore, profile_dir, password)).db);
}

Result<OpenedProfile> unlock_full(keystore::Keystore& keystore,
                                  const std::filesystem::path& profile_dir, Password password) {
  return unlock_full_with_timings(keystore, profile_dir, password, nullptr);
}

Result<OpenedProfile> unlock_full_with_timings(keystore::Keystore& keystore,
                                               const std::filesystem::path& profile_dir,
                                               Password password, UnlockTimings* timings) {
  ProfileMeta meta = TRY(read_profile_meta(profile_dir));
  TRY(require_files(profile_dir));
  Laps laps(timings);
  ProfileKey key = TRY(resolve_vault_key(keystore, profile_dir, meta, password));
  laps.lap(&UnlockTimings::key_derivation);
  messenger_store::EncryptedDb db = TRY(open_unlocked(profile_dir, meta, key));
  laps.lap(&UnlockTimings::database_open);
  TRY(enforce_profile_descriptor(db, meta));
  ProfileKey history_key = derive_history_key(key);
  laps.lap(&UnlockTimings::descriptor_check);
  return OpenedProfile{std::move(db), std::move(key), std::move(history_key)};
}

}  // namespace messenger_app::vaultflow
