/*
 * Stores a sealed backup on a relay and fetches one back under an id derived from the passphrase.
 * Both local commands take a network lease first and keep it to the end, gather what they need
 * under the state lock, and release that lock before the relay request so other commands are not
 * held up. A fetched backup lands in the state directory, and the returned path is one the restore
 * commands accept without a dialog pick. The two outer functions run this work through
 * run_blocking.
 */
#include "app_lib/cloud_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/backup_commands.h"
#include "app_lib/backup_file.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "messenger_app/face/relays.h"
#include "messenger_app/face/rotation.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
namespace face = messenger_app::face;

inline constexpr std::string_view kUploadTaskFailed = "cloud_backup_upload blocking task failed";
inline constexpr std::string_view kDownloadTaskFailed =
    "cloud_backup_download_to_temp blocking task failed";

// Writes `bytes` to `target` through a 0600 staging file in the same directory, renamed over
// whatever was there: a reader sees the old file or the whole new one, never a part.
bool replace_file(const fs::path& target, base::ByteView bytes) {
  auto staged = backup_file::stage_file(target.parent_path());
  if (!staged) return false;
  if (!base::write_all(staged->fd(), bytes)) return false;
  // The content is synced before the rename, so that a crash should not leave the final name on a
  // file whose bytes never reached the disk.
  if (::fsync(staged->fd()) != 0) return false;
  // If the rename fails, the destructor of `staged` removes the temporary file and the old target
  // stays as it was.
  return std::rename(staged->path().c_str(), target.c_str()) == 0;
}

// No client for the relay under the pin and proxy rules, which the page is told in the
// refusal's own words; any other failure of a request tells only what the relay did.
bool refused_client(const face::Error& error) {
  return is_kind(error, face::NetworkError::RelayRefused);
}
// Gives one of three answers: the refusal's own words when no client was allowed, "Malformed" for
// a malformed relay answer, and "RelayUnavailable" for everything else.
std::string upload_refusal(const face::Error& error) {
  if (refused_client(error)) return page_refusal(error);
  return is_kind(error, face::NetworkError::RelayMalformed) ? "Malformed" : "RelayUnavailable";
}

}  // namespace

fs::path cloud_restore_path(const fs::path& state_dir) {
  return state_dir / (std::string(kCloudRestorePrefix) + std::to_string(::getpid()) + ".tavbak");
}

base::Result<void, std::string> cloud_backup_upload_local(AppState& state,
                                                          const CloudUploadRequest& request) {
  // Held until the function returns, though not named again. It must be taken before the lock
  // below, because begin_network_operation locks the state itself and would wait on its own
  // thread.
  auto lease = TRY(begin_network_operation(state));
  std::string_view passphrase = base::trim(request.password);
  if (base::char_count(passphrase) < kMinCloudPassphraseChars)
    return base::fail(std::string(kCloudPassphraseTooShort));

  base::Bytes container;
  RelayTarget target;
  // These pointers are used after the guard is gone, so the objects behind them must outlive it;
  // the target and the container are held as local values for the same reason.
  messenger_app::face::Relays* relays = nullptr;
  messenger_app::face::Profiles* profiles = nullptr;
  {
    auto backend = state.lock();
    relays = &backend->face().relays();
    profiles = &backend->face().profiles();
    if (backend->privacy_room()) return base::fail(std::string(kCloudRefusedInPrivacyRoom));
    if (!backend->db) return base::fail(std::string("locked"));
    target = backend->relay_target();
    if (base::blank(target.relay)) return base::fail(std::string(kCloudNoRelay));
    // A request that includes the wallet is refused outright instead of being uploaded without it,
    // so the person is not left believing the wallet was saved.
    if (request.wallet) return base::fail(std::string(kCloudWalletRefused));
    // Sealing reads the open database, so it has to finish while the lock is held.
    container = TRY(seal_open_profile(*backend, passphrase,
                                      {.include_wallet = false,
                                       .data = {.messages = request.messages,
                                                .contacts = request.contacts,
                                                .groups = request.groups,
                                                .media = request.media}}));
  }

  // The id is made from the trimmed passphrase, as in the download, so " river " and "river" name
  // the same backup.
  std::string id = profiles->cloud_backup_id(passphrase);
  auto stored =
      relays->store_cloud_backup(target.relay, target.transport, id, std::move(container));
  if (!stored) return base::fail(upload_refusal(stored.error()));
  return base::ok();
}

// Needs no open profile, unlike the upload: a person can fetch a backup before unlocking anything.
base::Result<std::string, std::string> cloud_backup_download_local(AppState& state,
                                                                   std::string_view password,
                                                                   std::string_view relay_url) {
  auto lease = TRY(begin_network_operation(state));
  std::string_view url = base::trim(relay_url);
  if (url.empty()) return base::fail(std::string(kCloudRelayUrlMissing));

  fs::path state_dir;
  messenger_app::face::TransportConfig transport;
  messenger_app::face::Relays* relays = nullptr;
  messenger_app::face::Profiles* profiles = nullptr;
  {
    auto backend = state.lock();
    relays = &backend->face().relays();
    profiles = &backend->face().profiles();
    state_dir = backend->state_dir;
    // The way the open profile's requests go: an onion-only account's through the program's
    // onion proxy or nowhere. While locked, the one for a session without a profile open:
    // direct, or fail-closed behind a proxy when a locked profile is present.
    transport = backend->request_transport();
  }

  std::string id = profiles->cloud_backup_id(base::trim(password));
  auto fetched = relays->fetch_cloud_backup(url, transport, id);
  // A refusal under the client rules keeps its own words, since no request went out and "not
  // found" would mislead.
  if (!fetched && refused_client(fetched.error())) return refuse(fetched.error());
  // The outer layer is empty when the request failed, the inner one when the relay holds nothing
  // under this id. Both give the page the same answer.
  if (!fetched || !*fetched) return base::fail(std::string(kCloudBackupNotFound));

  fs::path path = cloud_restore_path(state_dir);
  if (!replace_file(path, **fetched)) return base::fail(std::string(kCloudTempWriteFailed));
  return base::lossy_utf8(path.string());
}

base::Result<void, std::string> cloud_backup_upload(const AppHandle& app,
                                                    const CloudUploadRequest& request) {
  auto state = app.state<AppState>();
  // The lambda refers to locals of this call, which relies on run_blocking returning only once the
  // lambda has finished. Its result has two layers: the outer tells whether the task ran, the
  // inner is the command's own answer.
  auto answer = app.run_blocking([&] { return cloud_backup_upload_local(*state, request); });
  if (!answer) return base::fail(std::string(kUploadTaskFailed));
  return std::move(answer).value();
}

base::Result<std::string, std::string> cloud_backup_download_to_temp(const AppHandle& app,
                                                                     std::string_view password,
                                                                     std::string_view relay_url) {
  auto state = app.state<AppState>();
  auto answer =
      app.run_blocking([&] { return cloud_backup_download_local(*state, password, relay_url); });
  if (!answer) return base::fail(std::string(kDownloadTaskFailed));
  return std::move(answer).value();
}

}  // namespace app_lib
