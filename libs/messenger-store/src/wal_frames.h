// The write-ahead log file of an SQLite database read as SQLite reads it after a crash, to find
// committed writes that its recovery would drop. Internal to the store.
#pragma once

#include <filesystem>

namespace messenger_store::wal {

// Whether the log at `path` holds a commit that SQLite's recovery would not reach: recovery
// takes frames up to the first one whose header or checksum chain does not read and drops the
// rest, so a frame damaged in place hides every commit after it. A later commit frame that reads
// under the stored chain (its salts those of the header, its checksum seeded by the frame before
// it) is such a commit. A missing log, one too short to hold a frame, frames of an older
// generation and a torn tail of uncommitted frames are not.
bool drops_commits(const std::filesystem::path& path);

}  // namespace messenger_store::wal
