// The checks an existing relay database passes before the store adopts it: that its pages read
// back as written, and that it holds no other program's tables. They only read, so a refused file
// is left exactly as it was. Run once per opening, on the opening thread.
#pragma once

#include <cstdint>

#include "messenger_relay_store/errors.h"
#include "sqlite/connection.h"

namespace messenger_relay_store::detail {

// Files up to this size are read whole (PRAGMA quick_check) at every opening, which costs some
// 6.5 s per gibibyte of an encrypted file (1.6 s at this size) on the development VM. A larger
// file is checked by its header, its schema and the first pages of every table, so that a relay
// with a big store still starts at once (0.15 s for 1 GiB).
inline constexpr uint64_t kWholeCheckBytes = 256ull << 20;

// Damaged when a page fails the check, NotRelayStore when a table is none of the relay's.
base::Result<void, RelayStoreError> check_existing_file(sqlite::Connection& db,
                                                        uint64_t file_bytes);

}  // namespace messenger_relay_store::detail
