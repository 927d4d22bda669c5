// The process-wide settings of the library, made before its first use by any connection or VFS
// of this layer. Internal to platform/sqlite; any thread.
#pragma once

namespace sqlite::detail {

// No memory statistics, which nothing reads and which take one process-wide mutex around every
// allocation of every connection. Where SQLite was already started (by another library in the
// process) the call is refused and changes nothing.
void configure_library_once();

}  // namespace sqlite::detail
