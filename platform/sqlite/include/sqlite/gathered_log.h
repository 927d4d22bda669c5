// Gathered log writes: a connection opened by the name below hands the frames of each
// transaction to its write-ahead log in one write, where SQLite writes each frame's header and
// page as two. Every other file, and every other operation on the log, goes straight to the
// default VFS; before any of them the gathered frames are written, and the frames of a
// transaction are written before SQLite lets other connections see it, so the file never shows
// another order than SQLite's. For a connection that commits many pages, on a file whose other
// connections only read. Any thread.
#pragma once

#include <string>

namespace sqlite {

// The "file:" name (to open with OpenOptions::uri_names) that opens `path` with gathered log
// writes; `path` itself, opened as usual, where there is no default VFS to build on.
std::string gathered_log_name(const std::string& path);

}  // namespace sqlite
