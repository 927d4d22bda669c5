// Running one writing statement and counting its rows. Internal to the store.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "sqlite/connection.h"

namespace messenger_store {

// Prepares `sql`, binds `texts` to ?1, ?2, … in order, runs it and returns the rows it
// changed (rows changed by triggers not counted).
sqlite::Result<uint64_t> run_with_texts(sqlite::Connection& connection, std::string_view sql,
                                        std::initializer_list<std::string_view> texts);
inline sqlite::Result<uint64_t> run_with_text(sqlite::Connection& connection, std::string_view sql,
                                              std::string_view text) {
  return run_with_texts(connection, sql, {text});
}

}  // namespace messenger_store
