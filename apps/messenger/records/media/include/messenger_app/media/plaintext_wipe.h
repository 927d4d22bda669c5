// Removing plaintext copies of files from the disk: overwritten with random bytes, then
// deleted. Free functions on the caller's thread.
#pragma once

#include <filesystem>

#include "base/file_io.h"

namespace messenger_app::media {

// Overwrites the file (following links) over its whole size in pieces of at most 64 KiB, then
// deletes it. A failed overwrite is returned and the file kept; an empty file, or one that
// cannot be opened for writing, is only deleted.
base::IoResult<void> wipe_plaintext(const std::filesystem::path& path);

// Wipes a regular file that has one link; deletes a symbolic link or a file with more links
// without writing to it, so that data reachable by another name survives; leaves anything
// else. Reports nothing.
void wipe_unless_linked(const std::filesystem::path& path);

}  // namespace messenger_app::media
