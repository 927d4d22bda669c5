// The sealed media files of a profile's attachment directory taken into a backup's record and
// written back from it. Free functions on the caller's thread; the directory is not locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/custody.h"
#include "messenger_app/vaultflow/data_export.h"

namespace messenger_app::vaultflow {

// The most sealed media one backup takes, counted on disk. Bytes travel as decimal JSON arrays
// twice over (the record, then the container body), so a media byte costs up to twelve in the
// file; this bound keeps the file and the memory that builds it within reach.
inline constexpr uint64_t kMaxBackupMediaBytes = uint64_t(64) << 20;

struct MediaImportCounts {
  uint64_t stored = 0;
  uint64_t skipped = 0;  // refused names and failed writes
};

// Every media file of `dir` that opens under the media key, in listing order; a file that does
// not open is left out. BackupTooLarge, before anything is opened, when the files together
// exceed `limit` bytes on disk.
Result<std::vector<MediaEntry>> export_media(const std::filesystem::path& dir,
                                             const ProfileKey& history_key,
                                             uint64_t limit = kMaxBackupMediaBytes);

// Writes each entry of `data.media` back as "<blob_id>.tavm" in `dir`. An entry whose blob id is
// not one plain file name (empty, NUL, ".", "..", a separator, a root) is skipped, as is one
// that fails to store. Io when the directory cannot be created.
Result<MediaImportCounts> import_media(const std::filesystem::path& dir,
                                       const ProfileKey& history_key, const DataExport& data);

}  // namespace messenger_app::vaultflow
