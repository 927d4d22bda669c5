// Reading a profile database back before it is opened for writing, so that damage is told from a
// wrong key and met before anything is written over it: the first page under the key, every
// committed frame of its write-ahead log, and the pages of the file; every page up to a size, past
// it those that every statement starts from and those the newest writes went to, so that an
// unlock costs the same whatever the history holds. Nothing in the database or its log is changed
// (a read-only connection moves no log into the file), and a refused file is left without side
// files the check did not find. Free function; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/secret.h"
#include "messenger_store/store_error.h"

namespace messenger_store {

// Files up to this size are read whole (PRAGMA quick_check) at every unlock, some 5 s per
// gibibyte on the development VM (0.16 s at this size; a million messages take 354 MiB). A larger
// file is read by its first page, its schema and the first and last entries of every table and
// index, in a few milliseconds whatever its size.
inline constexpr uint64_t kWholeCheckBytes = 32ull << 20;

// Nothing when the file reads back under `key`. Missing for a missing or empty file;
// NotAProfileStore for a plain SQLite database, which a profile store never is (another
// program's file put in its place: no key and no password would open it); WrongKeyOrCorrupt
// when the key does not read its first page (a wrong key, or that page
// damaged: the file alone cannot tell the two apart); Damaged when the first page reads and
// another page read does not, the file is cut short, or the write-ahead log holds commits past a
// frame that does not read back (SQLite would drop them unseen); Db for a failure to read at all.
Result<void> inspect_store(const std::filesystem::path& path, const base::Secret<32>& key,
                           uint64_t whole_check_bytes = kWholeCheckBytes);

}  // namespace messenger_store
