// Reading a profile database back before it is opened for writing, so that damage is told from a
// wrong key and met before anything is written over it: the first page under the key, every
// page of the file, and every committed frame of its write-ahead log. Nothing in the database or
// its log is changed (a read-only connection moves no log into the file). Free function; any
// thread.
#pragma once

#include <filesystem>

#include "base/secret.h"
#include "messenger_store/store_error.h"

namespace messenger_store {

// Nothing when the file reads back whole under `key`. Missing for a missing or empty file;
// WrongKeyOrCorrupt when the key does not read its first page (a wrong key, or that page
// damaged: the file alone cannot tell the two apart); Damaged when the first page reads and
// another page does not, the file is cut short, or the write-ahead log holds commits past a frame
// that does not read back (SQLite would drop them unseen); Db for a failure to read at all.
Result<void> inspect_store(const std::filesystem::path& path, const base::Secret<32>& key);

}  // namespace messenger_store
