// Cloud backups: the open profile's backup container kept on a relay under an id derived from
// a passphrase alone, so that whoever still has the identity's phrase can bring the history to
// another device with nothing but that passphrase. The passphrase both finds and decrypts the
// backup, so it has to be long and unique. Identities under the enforced privacy room and
// backups with wallet material are never uploaded.
//
// Both commands hold a network lease for their whole run and the AppState lock only while they
// read the session, never during network traffic. Their bodies run on the blocking pool: the
// id derivation and the container's password key are deliberately slow.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppHandle;
class AppState;

inline constexpr size_t kMinCloudPassphraseChars = 12;
inline constexpr std::string_view kCloudPassphraseTooShort =
    "парольная фраза облачного бэкапа — минимум 12 символов (она же ключ поиска и расшифровки; "
    "сделайте её УНИКАЛЬНОЙ)";
inline constexpr std::string_view kCloudRefusedInPrivacyRoom =
    "«Vazovo» только локальный: облачный бэкап недоступен. Сохраните зашифрованный .tavbak-файл "
    "на своё устройство.";
inline constexpr std::string_view kCloudNoRelay = "не настроен релей (вкладка Настройки)";
inline constexpr std::string_view kCloudWalletRefused =
    "облачный бэкап с кошельком запрещён на непроверенный релей: сохраните .tavbak-файл локально";
inline constexpr std::string_view kCloudRelayUrlMissing =
    "укажите URL релея для восстановления из облака";
inline constexpr std::string_view kCloudBackupNotFound =
    "облачный бэкап не найден (проверьте парольную фразу)";
inline constexpr std::string_view kCloudTempWriteFailed =
    "не удалось записать временный файл восстановления";

struct CloudUploadRequest {
  std::string password;
  bool wallet = false;
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  bool media = false;
};

// Seals the chosen data as a local backup would, under the trimmed passphrase, and stores it on
// the open profile's relay. The checks answer in this order: the network lease, the passphrase
// length, the privacy room, "locked", the relay, the wallet. `_local` runs on the calling
// thread; the command runs it on the blocking pool.
base::Result<void, std::string> cloud_backup_upload_local(AppState& state,
                                                          const CloudUploadRequest& request);
base::Result<void, std::string> cloud_backup_upload(const AppHandle& app,
                                                    const CloudUploadRequest& request);

// Fetches the backup stored under the passphrase from `relay_url` and writes it, mode 0600, to
// "cloud-restore-<pid>.tavbak" in the state root, replacing an earlier download of this
// process; the file's path. `restore_profile` imports it and deletes it. No length rule
// applies to the passphrase here.
base::Result<std::string, std::string> cloud_backup_download_local(AppState& state,
                                                                   std::string_view password,
                                                                   std::string_view relay_url);
base::Result<std::string, std::string> cloud_backup_download_to_temp(const AppHandle& app,
                                                                     std::string_view password,
                                                                     std::string_view relay_url);

// The temporary file of this process's downloads in `state_dir`.
std::filesystem::path cloud_restore_path(const std::filesystem::path& state_dir);

}  // namespace app_lib
