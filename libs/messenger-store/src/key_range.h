// Prefix matching on the key-value table as a range of its primary key, so that it is an
// index search rather than a scan of every key. Internal to the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlite/connection.h"
#include "sqlite/statement.h"

namespace messenger_store::key_range {

// Binds the bounds of the keys that begin with `prefix` (byte for byte) to the parameters
// `low` and `high` of a condition written "key >= ?low AND key < ?high".
sqlite::Result<void> bind(sqlite::Statement& statement, int low, int high, std::string_view prefix);

// Deletes every key that begins with a non-empty `prefix`; returns how many went.
sqlite::Result<uint64_t> delete_prefix(sqlite::Connection& connection, std::string_view prefix);

}  // namespace messenger_store::key_range
