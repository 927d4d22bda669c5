// Running one writing statement and counting its rows. Internal to the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlite/connection.h"

namespace messenger_store {

// Prepares `sql`, binds `text` to ?1, runs it and returns the rows it changed (rows changed
// by triggers not counted).
sqlite::Result<uint64_t> run_with_text(sqlite::Connection& connection, std::string_view sql,
                                       std::string_view text);

}  // namespace messenger_store
