// Helpers shared by the store's sources: turning SQLite errors into the store's error kinds,
// and single-value queries. Used under the store's caller-held lock.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "messenger_relay_store/errors.h"
#include "sqlite/connection.h"

namespace messenger_relay_store::detail {

// A request-serving operation reports an unexpected database failure as Internal; the cause
// goes to the log, since the answer no longer carries it.
void log_failure(const sqlite::Error& error);

template <class T>
base::Result<T, RelayError> internal(sqlite::Result<T> result) {
  if (!result) {
    log_failure(result.error());
    return base::fail(RelayError::Internal);
  }
  if constexpr (std::is_void_v<T>) {
    return base::ok();
  } else {
    return std::move(result).value();
  }
}

template <class T>
base::Result<T, RelayStoreError> store_error(sqlite::Result<T> result) {
  if (!result) return base::fail(RelayStoreError::database(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return base::ok();
  } else {
    return std::move(result).value();
  }
}

// The first column of the first row as an integer, or nothing when there is no row. `text`, when
// given, is bound to ?1.
sqlite::Result<std::optional<int64_t>> query_int64(sqlite::Connection& db, std::string_view sql,
                                                   std::optional<std::string_view> text = {});

}  // namespace messenger_relay_store::detail
