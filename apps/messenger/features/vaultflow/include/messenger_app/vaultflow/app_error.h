// The error kind that profile creation, unlocking, backup and restore share, with the fixed
// English texts shown to the user as they stand. Plain value; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.h"
#include "messenger_store/store_error.h"
#include "messenger_vault/container.h"
#include "messenger_vault/seed.h"

namespace messenger_app::vaultflow {

struct AppError {
  enum class Kind : uint8_t {
    Store,
    Backup,
    Seed,
    Io,
    MetaInvalid,
    PasswordRequired,
    KeyringUnavailable,
    KeyringMismatch,
    RawDeviceKeyRefused,
    KeyWithheld,
    ExportTargetUntrusted,
    DescriptorInvalid,
    IdentityMismatch,
    LegacyPaymentSeed,
    BackupUnbound,
    BackupIdentityMismatch,
    AccountKindCorrupt,
    SeedlessRootRequired,
    BackupOlderThanFloor,
    BackupTooLarge,
    DatabaseMissing,         // the profile has no database, or an empty one
    WrongPassword,           // the profile's key check refuses the password's key
    WrongPasswordOrDamaged,  // the first page does not read, and nothing else checks the key
  };

  AppError() = default;
  // Implicit, so that TRY passes kinds and the errors of the layers below straight through.
  AppError(Kind kind) : kind(kind) {}
  AppError(messenger_store::StoreError error) : kind(Kind::Store), store(std::move(error)) {}
  AppError(messenger_vault::container::BackupError error) : kind(Kind::Backup), backup(error) {}
  AppError(messenger_vault::seed::SeedError error) : kind(Kind::Seed), seed(error) {}
  AppError(std::error_code error) : kind(Kind::Io), io(error) {}

  static AppError backup_identity_mismatch(std::string backup_address, std::string profile_address);
  static AppError backup_older_than_floor(uint64_t backup_created_ms, uint64_t floor_ms);
  static AppError backup_too_large(uint64_t size, uint64_t limit);
  // An operating-system error met on the file at `path`, which the text names.
  static AppError io_at(const std::filesystem::path& path, std::error_code error);

  Kind kind = Kind::MetaInvalid;
  messenger_store::StoreError store;                 // Store
  messenger_vault::container::BackupError backup{};  // Backup
  messenger_vault::seed::SeedError seed{};           // Seed
  std::error_code io;                                // Io
  std::filesystem::path io_path;                     // Io, when the file is known
  std::string backup_address, profile_address;       // BackupIdentityMismatch
  uint64_t backup_created_ms = 0, floor_ms = 0;      // BackupOlderThanFloor
  uint64_t size = 0, limit = 0;                      // BackupTooLarge, in bytes
};

// The user-facing text, placeholders filled.
std::string display(const AppError& error);

template <class T>
using Result = base::Result<T, AppError>;

}  // namespace messenger_app::vaultflow
