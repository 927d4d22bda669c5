// Whole-file reads and crash-safe writes of the small files that hold keys and profile
// metadata. Free functions; any thread, but two writers of one path are not coordinated.
#pragma once

#include <filesystem>
#include <system_error>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace messenger_app::vaultflow {

// Writes `content` to a temporary file created with mode 0600 beside `path`, fsyncs it and
// renames it over `path`, so that a reader sees the old file or the new one, never a torn
// one. The temporary file is removed on failure.
base::Result<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                       base::ByteView content);

// The whole content, in a buffer wiped when dropped (these files may hold keys).
base::Result<base::SecretBytes, std::error_code> read_private_file(
    const std::filesystem::path& path);

// Sets mode 0600, ignoring failures.
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace messenger_app::vaultflow
