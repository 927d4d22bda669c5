// Sending a picked file or a recorded voice note to a one-to-one chat, storing a recording for
// a later send, and the display name of a picked file. The program stages a picked file; like
// a text, the staged file or a voice note's bytes (or a resend's row) then go to the core in one
// call, which settles the id and the route and has the profile's worker store the row "Sending"
// and post the send; encryption, upload and the send itself run later on the worker. A file
// picked but not readable at the send (gone, a directory, no permission), and one refused after
// staging, leaves a "Failed" row that names it, and a retry reuses the id of the chat's last
// failed attachment so that the one row is replaced. Main thread, under the AppState lock for the
// whole run (staging copies and voice writes included); no network work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "base/bytes.h"
#include "base/result.h"

namespace app_lib {

inline constexpr std::string_view kEmptyRecording = "пустая запись";
inline constexpr std::string_view kBadBase64 = "bad base64";

// "webm" unless the trimmed, lower-cased extension is "opus", "ogg", "m4a" or "wav".
std::string voice_send_extension(std::string_view ext);
// The first five ASCII letters and digits of `ext`, in order; "webm" when there are none.
std::string voice_save_extension(std::string_view ext);

// The command `send_file`: `path` is a picked path or a "file://" reference.
base::Result<void, std::string> send_file(AppState& state, std::string_view chat_id,
                                          std::string_view path, std::optional<bool> retry);
// The command `send_voice`: the recording's bytes under its extension.
base::Result<void, std::string> send_voice(AppState& state, std::string_view chat_id,
                                           const base::Bytes& bytes, std::string_view ext,
                                           std::optional<bool> retry);
// The command `save_voice`: stores the base64 recording in the profile's staging directory and
// answers its id (kStagedVoicePrefix and the file's name), never its path, for a later
// `send_file` with that id.
base::Result<std::string, std::string> save_voice(AppState& state, std::string_view b64,
                                                  std::string_view ext);
// The command `resend_file`: the chat's outgoing file row that is "Failed" or waits for the
// network sent again under its own id by the core, in one call (Texts::resend_file), also after
// a restart; kNothingToResend for a row that is not such a row, kResendFileGone when no copy is
// left or it does not open, else the refusals of a send (page_refusal.h).
base::Result<void, std::string> resend_file(AppState& state, std::string_view chat_id,
                                            std::string_view message_id);

// The command `picked_file_name`: the display name of a picked reference (trimmed first); empty
// for a "content://" reference, which this platform cannot open.
std::string picked_file_name(std::string_view path);

}  // namespace app_lib
