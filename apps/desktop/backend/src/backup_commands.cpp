/*
 * Seals the open profile into a backup file, and reads such a file back either to describe it or
 * to import it. Each command takes the state lock first and holds it until it returns, so the
 * session cannot be swapped between reading a file and using it. A path from the page is matched
 * against the dialog picks kept in the state before its file is opened. Refusals come back as
 * strings the page can show.
 */
#include "app_lib/backup_commands.h"

#include <cstdio>

#include "app_lib/app_state.h"
#include "app_lib/backup_file.h"
#include "app_lib/page_refusal.h"
#include "app_lib/state_root.h"
#include "base/utf8.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

// Whether `path` lies inside `root`, component by component.
bool inside(const fs::path& path, const fs::path& root) {
  // Both sides are made absolute and ".." is folded away as text, so "/state/../etc/x" is compared
  // as "/etc/x". Symbolic links are not resolved here.
  auto a = fs::absolute(path).lexically_normal();
  auto b = fs::absolute(root).lexically_normal();
  // The path is inside when every component of the root was matched. For root "/a/b", the path
  // "/a/bc/x" stops at "b" against "bc" and is outside, though a plain string prefix would match.
  // The root itself counts as inside.
  auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// A backup goes only where the person pointed the save dialog in this run: an absolute path
// whole (a NUL byte would cut it to another file), exactly as the dialog answered it.
base::Result<void, std::string> checked_destination(const PickedFiles& picked,
                                                    const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::fail(std::string(kBackupPathHasNul));
  if (!fs::path(path).is_absolute()) return base::fail(std::string(kBackupPathNotAbsolute));
  if (!picked.picked(PickedFiles::Dialog::Save, path))
    return base::fail(std::string(kBackupPathNotPicked));
  return base::ok();
}

// A cloud backup downloaded for a restore: a "cloud-restore-" file inside the state root.
bool downloaded_copy(const fs::path& path, const fs::path& state_dir) {
  // The prefix is tested on the last component and the place on the whole path. Both must hold, so
  // a file with this name in another directory still needs a pick in the open dialog.
  std::string name = path.filename().string();
  return base::valid_utf8(name) && name.size() >= 14 && name.starts_with(kCloudRestorePrefix) &&
         inside(path, state_dir);
}

// The backup file the page names, read whole: only one the person chose in the open dialog in
// this run, or the copy the cloud download left.
struct ChosenBackup {
  fs::path path;
  // True when the file was accepted by its name and place instead of a pick; restore_profile
  // deletes such a file once it is read.
  bool downloaded = false;
  base::Bytes bytes;
};
base::Result<ChosenBackup, std::string> read_chosen_backup(AppState& state, const Backend& backend,
                                                           std::string_view backup_path) {
  // The trimmed path is the one used from here on: for the pick lookup, for the read and for the
  // removal after a restore.
  ChosenBackup chosen{.path = fs::path{std::string(base::trim(backup_path))}};
  chosen.downloaded = downloaded_copy(chosen.path, backend.state_dir);
  if (!chosen.downloaded &&
      !state.picked_files().picked(PickedFiles::Dialog::Open, chosen.path.string()))
    return base::fail(std::string(kFileNotPicked));
  // The whole content is in memory when this returns, so a caller may delete the file and still
  // work from the bytes.
  auto bytes = backup_file::read_backup_source(chosen.path.string());
  if (!bytes) return base::fail(std::string(kBackupReadFailed));
  chosen.bytes = std::move(bytes).value();
  return chosen;
}

}  // namespace

base::Result<base::Bytes, std::string> seal_open_profile(
    Backend& backend, std::string_view password,
    const messenger_app::face::BackupSelection& selection) {
  // A profile whose metadata yields no network is sealed as "regtest".
  std::string network =
      backend.face().profiles().meta_network(backend.profile_dir).value_or("regtest");
  // The history key is optional and goes in as a null pointer when absent. The pointer leads into
  // the backend, another reason for the lock to be held during the call.
  auto container = backend.face().profiles().create_backup(
      *backend.db, password, network_of(network), kBackupClientLabel, selection,
      backend.history_key ? &*backend.history_key : nullptr, backend.profile_dir / "attachments");
  if (!container) return base::fail(page_refusal(container.error()));
  return std::move(container).value();
}

base::Result<void, std::string> create_backup(AppState& state, const BackupRequest& request) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  // The trimmed password is both measured and used for sealing, so spaces around it do not help to
  // reach the minimum: seven characters between two spaces are refused.
  std::string_view password = base::trim(request.password);
  if (base::char_count(password) < 8) return base::fail(std::string(kBackupPasswordTooShort));
  // The destination is checked before the profile is sealed, so a refused path costs no sealing
  // work and touches no file.
  TRY(checked_destination(state.picked_files(), request.path));
  auto container = TRY(seal_open_profile(*backend, password,
                                         {.include_wallet = request.wallet,
                                          .data = {.messages = request.messages,
                                                   .contacts = request.contacts,
                                                   .groups = request.groups,
                                                   .media = request.media}}));
  if (!backup_file::write_backup_destination(request.path, container))
    return base::fail(std::string(kBackupWriteFailed));
  return base::ok();
}

// Changes no file: a downloaded copy stays where it is, so the restore that follows can still read
// it.
base::Result<BackupReview, std::string> inspect_backup(AppState& state,
                                                       std::string_view backup_path,
                                                       std::string_view password,
                                                       std::string_view network) {
  auto backend = state.lock();
  // The file is read before the session is checked, so a path that was not picked is refused as
  // such even while the profile is locked.
  ChosenBackup chosen = TRY(read_chosen_backup(state, *backend, backup_path));
  if (!backend->db || !backend->history_key)
    return base::fail(std::string(kRestoreNeedsOpenIdentity));
  auto contents = TRY(worded(backend->face().profiles().inspect_backup(
      *backend->db, chosen.bytes, password, network_of(network))));
  return BackupReview{.account_kind = std::move(contents.account_kind),
                      .address = std::move(contents.address),
                      .network = network_label(contents.network),
                      .created_at_ms = contents.created_at_ms,
                      .threads = contents.threads,
                      .messages = contents.messages,
                      .contacts = contents.contacts,
                      .groups = contents.groups,
                      .attachments = contents.media};
}

base::Result<void, std::string> restore_profile(AppState& state, std::string_view backup_path,
                                                std::string_view password,
                                                std::string_view network) {
  auto backend = state.lock();
  ChosenBackup chosen = TRY(read_chosen_backup(state, *backend, backup_path));
  // The downloaded copy goes as soon as its bytes are in memory, ahead of the session check and
  // the import. A restore that then fails has used it up and needs a new download, while a file
  // picked in the dialog is kept. A failed removal does not stop the import.
  if (chosen.downloaded) {
    std::error_code ignored;
    fs::remove(chosen.path, ignored);
  }
  if (!backend->db || !backend->history_key)
    return base::fail(std::string(kRestoreNeedsOpenIdentity));
  auto counts = backend->face().profiles().import_backup(
      *backend->db, *backend->history_key, backend->profile_dir / "attachments", chosen.bytes,
      password, network_of(network));
  if (!counts) return base::fail(page_refusal(counts.error()));
  // The casts make the arguments fit %llu whatever integer type the counts have.
  std::printf(
      "[tavbak] imported into the open profile: %llu thread(s), %llu message(s), %llu "
      "contact(s), %llu attachment(s)\n",
      static_cast<unsigned long long>(counts->threads),
      static_cast<unsigned long long>(counts->messages),
      static_cast<unsigned long long>(counts->contacts),
      static_cast<unsigned long long>(counts->media));
  std::fflush(stdout);
  return base::ok();
}

}  // namespace app_lib
