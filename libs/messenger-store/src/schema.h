// The profile schema's migration steps. Internal to the store; runs during `open` only.
#pragma once

#include "sqlite/connection.h"

namespace messenger_store::schema {

// Runs every step after `version` in ascending order, each step one batch that commits
// whole or not at all, then (re)creates the indexes kept on every open. A failed step leaves
// its transaction open: the caller closes the connection, which rolls it back.
sqlite::Result<void> migrate(sqlite::Connection& connection, int version);

}  // namespace messenger_store::schema
