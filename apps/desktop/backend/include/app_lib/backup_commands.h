// The backup commands: sealing the open profile's data into a ".tavbak" file the user chose,
// and importing such a file into the identity that is open now (never creating one; the vault
// checks that the backup belongs to it). Both hold the AppState lock for their whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {

class AppState;
struct Backend;

inline constexpr std::string_view kBackupClientLabel = "tavrin-desktop";
inline constexpr std::string_view kBackupPasswordTooShort =
    "пароль бэкапа должен быть не короче 8 символов";
inline constexpr std::string_view kBackupWriteFailed = "не удалось записать файл бэкапа";
inline constexpr std::string_view kBackupReadFailed = "не удалось прочитать файл бэкапа";
inline constexpr std::string_view kBackupPathHasNul = "путь бэкапа содержит нулевой байт";
inline constexpr std::string_view kBackupPathNotAbsolute = "путь бэкапа должен быть полным";
inline constexpr std::string_view kBackupPathNotPicked =
    "путь бэкапа не выбран в диалоге сохранения";
inline constexpr std::string_view kRestoreNeedsOpenIdentity =
    "сначала восстановите личность по фразе и разблокируйте её — .tavbak переносит историю и "
    "настройки на УЖЕ существующую личность, а не создаёт её";
inline constexpr std::string_view kCloudRestorePrefix = "cloud-restore-";

struct BackupRequest {
  std::string path;
  std::string password;
  bool wallet = false;
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  bool media = false;
};

// The open session's backup container: `selection` sealed under `password` for the network of
// the profile's metadata ("regtest" without one). The session must be unlocked; a vault error
// is its display text.
base::Result<base::Bytes, std::string> seal_open_profile(
    Backend& backend, std::string_view password,
    const messenger_app::face::BackupSelection& selection);

// Seals the open profile into a new file (or an empty one the dialog made) at the request's
// path, which must be absolute, without a NUL byte, and exactly what the save dialog answered
// in this run; refused with "locked", kBackupPasswordTooShort, the path texts, a vault text or
// kBackupWriteFailed, writing nothing. Never over a file that holds data.
base::Result<void, std::string> create_backup(AppState& state, const BackupRequest& request);

// What the page shows of a backup file before it is imported: the identity it is bound to (the
// open one's kind text and account mailbox), its network ("mainnet", "testnet" or "devnet"),
// when it was made (Unix milliseconds) and how much its data carries.
struct BackupReview {
  static constexpr std::string_view kJsonName = "BackupReview";
  std::string account_kind;
  std::string address;
  std::string network;
  uint64_t created_at_ms = 0;
  uint64_t threads = 0;
  uint64_t messages = 0;
  uint64_t contacts = 0;
  uint64_t groups = 0;
  uint64_t attachments = 0;

  template <class V>
  void fields(V& v) {
    v("accountKind", account_kind);
    v("address", address);
    v("network", network);
    v("createdAtMs", created_at_ms);
    v("threads", threads);
    v("messages", messages);
    v("contacts", contacts);
    v("groups", groups);
    v("attachments", attachments);
  }
  bool operator==(const BackupReview&) const = default;
};

// Opens the file with the password as restore_profile would, and answers what it holds, or the
// refusal the import would meet (its texts, in its order: a file not chosen, not read, no open
// identity, the vault's words: a wrong password, another identity's file, an older copy).
// Writes nothing: neither the profile nor the file; a downloaded copy stays for the import.
base::Result<BackupReview, std::string> inspect_backup(AppState& state,
                                                       std::string_view backup_path,
                                                       std::string_view password,
                                                       std::string_view network);

// Imports the file into the open identity; the password is used exactly as given. The (trimmed)
// path must be one the open dialog answered in this run or a downloaded cloud backup inside the
// state root (a "cloud-restore-" file), else kFileNotPicked and nothing is read; a downloaded
// backup is deleted once read, whatever follows.
base::Result<void, std::string> restore_profile(AppState& state, std::string_view backup_path,
                                                std::string_view password,
                                                std::string_view network);

}  // namespace app_lib
