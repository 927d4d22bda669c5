// The safeguard that keeps the program's own secrets and the system's files from being sent,
// and the staging of a picked file: only a file the open dialog returned in this run is sent;
// a plain path is sent where it lies, a "file://" reference is copied into the process's
// outgoing staging directory first, so that the worker reads a private copy. A staged pick wipes
// that copy unless it was handed to the worker. Free functions on the caller's thread (the send
// commands call them under the AppState lock).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/picked_files.h"
#include "base/result.h"
#include "messenger_app/face/outgoing_staging.h"

namespace app_lib {

struct Backend;

inline constexpr std::string_view kInternalFileRefused =
    "нельзя отправить внутренний файл приложения (ключи/БД профиля)";
inline constexpr std::string_view kSystemFileRefused = "нельзя отправить системный файл";
inline constexpr std::string_view kPickNotLocal = "выбранный файл — не локальный";
// With the name of the file in place of "{}".
inline constexpr std::string_view kPickUnreadable = "не удалось прочитать выбранный файл «{}»";
// The page names a voice note that save_voice stored by this prefix and the note's id.
inline constexpr std::string_view kStagedVoicePrefix = "staged-voice:";
inline constexpr std::string_view kStagedVoiceMissing = "сохранённая запись не найдена";

// The refusal of a pick that names no regular file this process can read (deleted or renamed
// since it was picked, a directory, no permission): kPickUnreadable with its name.
std::string unreadable_pick(std::string_view picked);
bool refuses_unreadable_pick(std::string_view refusal);

// The name a pick shows under: the final component of its path (of a "file://" reference's
// local path), trailing slashes aside; "file" when there is none.
std::string picked_display_name(std::string_view picked);

// The directories whose files may never be sent: the state root, the active profile's
// directory and each standby identity's directory, in this order.
std::vector<std::filesystem::path> app_protected_roots(const Backend& backend);

// Refuses a path that is, or lies inside, a protected root (both resolved to their canonical
// form when they can be, and compared component by component), and then one under "/etc/",
// "/sys/", "/proc/", "/root/" or "/boot/".
base::Result<void, std::string> send_path_exfil_guard(
    std::string_view path, std::span<const std::filesystem::path> protected_roots);

// The path to send of one pick. Dropped without being handed over, it wipes the path when that
// lies in the outgoing staging directory (a copy made for this pick or a recorded voice note)
// and leaves any other file alone. Move-only.
class StagedPick {
 public:
  explicit StagedPick(messenger_app::face::OutgoingFile file) : file_(std::move(file)) {}
  StagedPick(StagedPick&&) noexcept = default;
  StagedPick& operator=(StagedPick&&) = delete;

  const std::filesystem::path& path() const { return file_.path(); }
  // Gives the path to the worker's send, which then answers for the staged copy.
  messenger_app::face::OutgoingFile hand_over() && { return std::move(file_); }

 private:
  messenger_app::face::OutgoingFile file_;  // wipes only a file in the staging directory
};

// Staged through `staging`. A plain path must be one the open dialog answered in this run (else
// kFileNotPicked, nothing read), passes the guard as it is and must open as a regular file (else
// unreadable_pick); the worker reads it when it sends. A "file://" reference must name a local file
// (no host or "localhost") that the open dialog answered, passes the guard and is copied into the
// staging directory (unreadable_pick when that fails); a kStagedVoicePrefix id names a recording
// save_voice left in the staging directory in use (kStagedVoiceMissing when there is none by
// that name).
base::Result<StagedPick, std::string> stage_picked_attachment(
    messenger_app::face::OutgoingStaging& staging, std::string_view picked,
    std::span<const std::filesystem::path> protected_roots, const PickedFiles& dialog_picks);

}  // namespace app_lib
