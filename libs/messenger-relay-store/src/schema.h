// Bringing a relay database to the current schema: the creation batch, the user_version ladder
// and the two transactions that follow it. Runs once per opening on the store's connection.
#pragma once

#include <cstdint>
#include <string_view>

#include "messenger_relay_store/errors.h"
#include "sqlite/connection.h"

namespace messenger_relay_store::detail {

// Reads the file's user_version and refuses one above kSchemaVersion. Reads only, so a file from
// a newer build is left exactly as it was; a wrong key fails here.
base::Result<int64_t, RelayStoreError> check_schema_version(sqlite::Connection& db);

// Whether a table of that name belongs to the relay: one this build creates, one an earlier
// schema had, or one of SQLite's own.
bool is_relay_table(std::string_view name);

// Moves a database at `version` (as check_schema_version answered) to kSchemaVersion. Each
// ladder step commits together with its version, so a failed opening resumes at that step.
base::Result<void, RelayStoreError> apply_schema(sqlite::Connection& db, int64_t version);

}  // namespace messenger_relay_store::detail
