// The one place where plaintext of outgoing files touches the disk: a private staging
// directory into which picked files and recorded voice notes are copied before sending, and
// their wiping when the send ends. Once a private directory is given (the desktop gives the
// active profile's), the staging directory is "outgoing-staging" inside it; until then it is
// "tavrin-voice-staging-" and 32 hex digits, 0700, in TMPDIR or /tmp. The directory is
// process-wide, shared by all profiles and guarded by its own mutex, which is not held while
// files are written; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/file_io.h"

namespace messenger_app::media {

inline constexpr std::string_view kStagingDirName = "outgoing-staging";

// The staging directory, made on first use and made afresh when it has gone or is no longer
// private (owned by another user, or open to group or others). Refused ("voice directory
// replaced by a non-directory") while its path names something other than a directory.
base::IoResult<std::filesystem::path> outgoing_voice_dir();

// Copies a picked regular file into the staging directory (mode 0600) under its own name, or
// "name (2).ext" up to "(1000)" when that is taken; "file" for a source without a name.
base::IoResult<std::filesystem::path> stage_outgoing_copy(const std::filesystem::path& source);

// Writes `content` into the staging directory (mode 0600) under `name` as stage_outgoing_copy
// does; "file" for a name that is not a plain file name.
base::IoResult<std::filesystem::path> stage_outgoing_bytes(std::string_view name,
                                                           base::ByteView content);

// Writes a recorded voice note as "voice-<32 hex>.<extension>" (1 to 5 ASCII letters or
// digits) in the staging directory.
base::IoResult<std::filesystem::path> write_outgoing_voice(base::ByteView bytes,
                                                           std::string_view extension);

// Wipes the file when it lies directly in a staging directory this process handed out: a
// regular file with one link is overwritten and deleted, a hard-linked file or a link only
// deleted. Reports nothing.
void wipe_outgoing_temp_if_ours(const std::filesystem::path& path);

// From now on stages in kStagingDirName inside `private_dir` (made 0700 on first use); files
// already staged elsewhere stay recognised by wipe_outgoing_temp_if_ours.
void stage_under(const std::filesystem::path& private_dir);

// The voice note write_outgoing_voice left in the staging directory in use, by its file name;
// nothing for a name of another shape or a file that is not there.
std::optional<std::filesystem::path> staged_voice(std::string_view name);

// Wipes every file in the staging directory inside `private_dir`, if it has one: what a
// program that ended without sending left there.
void wipe_staging_under(const std::filesystem::path& private_dir);

// Wipes every file in each staging directory handed out in this process (at its end).
void wipe_every_staging_dir();

}  // namespace messenger_app::media
