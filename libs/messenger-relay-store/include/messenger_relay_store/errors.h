// The two error types of the relay store: RelayError for request-serving operations (the
// handlers turn it into an HTTP answer) and RelayStoreError for opening and maintenance.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlite/error.h"

namespace messenger_relay_store {

enum class RelayError {
  TooLarge,
  MailboxFull,
  QuotaExceeded,
  RateLimited,
  Replay,
  NotFound,
  Unauthorized,
  InviteRequired,
  TokenRequired,
  Malformed,
  Expired,
  Internal,  // any unexpected database failure
  // SQLite found the disk (or the file's page limit) full: the write was refused, nothing of it
  // kept; retrying later may succeed.
  StorageFull,
  // A page of the file could not be read back as written: the store is damaged.
  StoreDamaged,
};

// The text the relay answers in its error body, e.g. "rate limited".
std::string_view display(RelayError error);
// The enumerator's name, e.g. "Internal", as the relay's state messages quote it.
std::string_view variant_name(RelayError error);

struct RelayStoreError {
  enum class Kind {
    Db,             // a database failure; `db` says which
    SchemaTooNew,   // the file was written by a newer build; `found` and `supported` say how
    Damaged,        // the opening check found damage; `detail` names it
    NotRelayStore,  // the file holds another program's tables; `detail` names them
  };

  Kind kind = Kind::Db;
  sqlite::Error db;
  int64_t found = 0;
  int64_t supported = 0;
  std::string detail;

  static RelayStoreError database(sqlite::Error error) { return {Kind::Db, std::move(error)}; }
  static RelayStoreError schema_too_new(int64_t found, int64_t supported) {
    return {Kind::SchemaTooNew, {}, found, supported};
  }
  static RelayStoreError damaged(std::string detail) {
    return {Kind::Damaged, {}, 0, 0, std::move(detail)};
  }
  static RelayStoreError not_relay_store(std::string detail) {
    return {Kind::NotRelayStore, {}, 0, 0, std::move(detail)};
  }
};

std::string display(const RelayStoreError& error);

}  // namespace messenger_relay_store
