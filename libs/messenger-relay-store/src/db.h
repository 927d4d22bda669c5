// Helpers shared by the store's sources: turning SQLite errors into the store's error kinds,
// and single-value queries. Used under the store's caller-held lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "messenger_relay_store/errors.h"
#include "sqlite/connection.h"

namespace messenger_relay_store::detail {

// The relay_accounting counter of the envelope rows held in all: every write that adds or
// removes envelope rows moves it in the same transaction, so that the relay-wide cap reads one
// row instead of counting the table.
inline constexpr std::string_view kHeldEnvelopes = "held_envelopes";
// The relay_accounting counter of the registered mailboxes, kept the same way for the mailbox
// cap: registration adds to it and the abandoned-mailbox sweep takes off what it removes.
inline constexpr std::string_view kRegisteredMailboxes = "registered_mailboxes";

// The kind a request-serving operation reports for a database failure: StorageFull when SQLite
// found the disk or the page limit full, StoreDamaged when a page could not be read back (a
// malformed page, or one that fails its authentication under the cipher, which SQLCipher reports
// as a bare SQLITE_ERROR), Internal for anything else.
RelayError failure_kind(const sqlite::Error& error);

// Reports a failure met while serving: its cause goes to the log, since the answer no longer
// carries it, and the calling thread remembers its kind (last_failure). Repeated identical
// failures are logged once per minute with the count of those left out; damage once per process.
RelayError report_failure(const sqlite::Error& error);
// The kind of the last failure reported on this thread since forget_failures (which a batch
// calls as it begins); Internal before any. An error that only follows from a transaction lost
// to that failure is reported as it.
RelayError last_failure();
void forget_failures();
// Logs `line`, but an identical line only once a minute, with the count of those left out.
void log_repeated(const std::string& line);

template <class T>
base::Result<T, RelayError> internal(sqlite::Result<T> result) {
  if (!result) return base::fail(report_failure(result.error()));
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

// The "newest_write_at" record of relay_meta (RelayStore::newest_write_time); nothing when it is
// absent or not 8 bytes.
sqlite::Result<std::optional<int64_t>> read_newest_write_time(sqlite::Connection& db);

}  // namespace messenger_relay_store::detail
