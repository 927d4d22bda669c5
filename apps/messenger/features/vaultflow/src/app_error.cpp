/*
 * Builds the errors that carry details and turns an error into one line of text. The factories
 * start from a kind or an error code and then fill the fields that go with it; display picks its
 * case by the kind and reads the fields that case needs. Nothing but this pairing keeps kind and
 * fields in step, so a new detail needs its field, its factory and its case in display together.
 * Texts of the store, the container, the seed code and the system are passed on behind a short
 * prefix.
 */
#include "messenger_app/vaultflow/app_error.h"

namespace messenger_app::vaultflow {

// Takes both addresses by value and moves them in. They have the same type, so swapped arguments
// still compile, and display would then name the open profile as the owner of the backup.
AppError AppError::backup_identity_mismatch(std::string backup_address,
                                            std::string profile_address) {
  AppError error(Kind::BackupIdentityMismatch);
  error.backup_address = std::move(backup_address);
  error.profile_address = std::move(profile_address);
  return error;
}

// The backup's time comes first, the floor second, both in milliseconds since the epoch. For a
// backup of 1000 against a floor of 2000, display says it was taken at 1000 and names 2000 as the
// newest copy.
AppError AppError::backup_older_than_floor(uint64_t backup_created_ms, uint64_t floor_ms) {
  AppError error(Kind::BackupOlderThanFloor);
  error.backup_created_ms = backup_created_ms;
  error.floor_ms = floor_ms;
  return error;
}

// Both numbers are bytes: what was measured, then the bound it went over.
AppError AppError::backup_too_large(uint64_t size, uint64_t limit) {
  AppError error(Kind::BackupTooLarge);
  error.size = size;
  error.limit = limit;
  return error;
}

// Keeps the full path in the error for the program's own use; display cuts it down to the last
// component.
AppError AppError::io_at(const std::filesystem::path& path, std::error_code error) {
  AppError out(error);
  out.io_path = path;
  return out;
}

std::string display(const AppError& error) {
  using Kind = AppError::Kind;
  switch (error.kind) {
    case Kind::Store:
      return "store error: " + messenger_store::display(error.store);
    case Kind::Backup:
      return "backup error: " + std::string(messenger_vault::container::display(error.backup));
    case Kind::Seed:
      return "seed error: " + std::string(messenger_vault::seed::display(error.seed));
    // With a path ending in "profile.meta.json" the text reads "io error: profile.meta.json: " and
    // the system's message; with an empty path the name and its colon are left out.
    case Kind::Io:
      // The file's name: where the profile lives is nobody's business but the program's.
      return "io error: " +
             (error.io_path.empty() ? "" : error.io_path.filename().string() + ": ") +
             error.io.message();
    case Kind::MetaInvalid:
      return "profile metadata invalid";
    case Kind::PasswordRequired:
      return "a password is required to unlock this profile";
    case Kind::KeyringUnavailable:
      // The variable's name is spelled out in this text, so a change of keystore::kDisableVariable
      // has to be repeated here and in the next case. The keyring is switched off by the
      // variable's presence, so a value of 0 does it as well as 1.
      return "OS keyring (Secret Service) is unavailable; refusing to write the profile key to "
             "disk. Set TAVRIN_DISABLE_KEYRING=1 to accept the disclosed on-disk key on a "
             "headless box.";
    case Kind::KeyringMismatch:
      return "the OS key store accepted the device key but did not return the same bytes; "
             "refusing to create a profile whose key would be lost. TAVRIN_DISABLE_KEYRING=1 "
             "accepts the disclosed on-disk key instead.";
    case Kind::RawDeviceKeyRefused:
      return "this build refuses to open a profile from a raw on-disk device key; the key must "
             "live in the hardware keystore";
    case Kind::KeyWithheld:
      return "the device key for this profile is held by the OS/hardware key store and it did "
             "not yield it (the profile directory alone does not contain the key) \u2014 "
             "restore from a .tavbak backup";
    case Kind::ExportTargetUntrusted:
      return "secret-bearing export refused: destination is not a trusted target";
    case Kind::DescriptorInvalid:
      return "profile descriptor invalid or unsupported";
    case Kind::IdentityMismatch:
      return "identity/address does not match the sealed profile descriptor";
    case Kind::LegacyPaymentSeed:
      return "this profile's payment seed predates derivation and cannot be reproduced from the "
             "phrase \u2014 move the mini-wallet funds to the derived address before backing "
             "up (canon forbids a payment seed inside a .tavbak)";
    case Kind::BackupUnbound:
      return "this .tavbak does not say which identity it belongs to (it predates identity "
             "binding) \u2014 restore the identity by its phrase and import a copy taken after "
             "the update";
    case Kind::BackupIdentityMismatch:
      return "this .tavbak belongs to " + error.backup_address + ", but the open profile is " +
             error.profile_address +
             " \u2014 a backup is imported onto its OWN identity, never merged into another";
    case Kind::AccountKindCorrupt:
      return "account kind is unknown/corrupt; refusing to open (fail-closed, no silent "
             "default)";
    case Kind::SeedlessRootRequired:
      return "seedless profile creation requires a seedless identity root (got a seed-backed "
             "one)";
    case Kind::BackupOlderThanFloor:
      return "this .tavbak was taken at " + std::to_string(error.backup_created_ms) +
             " (ms since epoch), which is OLDER than the newest copy already imported into this "
             "profile (" +
             std::to_string(error.floor_ms) +
             ") \u2014 restoring it would move this profile backwards in time and drop "
             "everything since. Import the newer copy instead";
    case Kind::BackupTooLarge:
      return "this .tavbak would hold " + std::to_string(error.size) + " bytes, more than the " +
             std::to_string(error.limit) +
             " bytes a backup may hold \u2014 make the backup without media, or remove large "
             "attachments first";
    case Kind::DatabaseMissing:
      return "the profile's database is missing or empty: restore it from a backup";
    case Kind::WrongPassword:
      return "wrong password";
    // Leaves both causes open, where the case before commits to the password.
    case Kind::WrongPasswordOrDamaged:
      return "wrong password or damaged file";
  }
  // Reached when the kind matches no case above; the text is then the one for MetaInvalid.
  return "profile metadata invalid";
}

}  // namespace messenger_app::vaultflow
