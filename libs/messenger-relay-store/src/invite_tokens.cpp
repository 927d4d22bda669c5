/*
 * Keeps the list of invite tokens in one table: adding, looking up, listing and removing. Each
 * operation is a single SQL statement, so none opens a transaction of its own.
 */
#include "db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_store {

using detail::internal;

RelayResult<bool> RelayStore::has_invite(std::string_view token) {
  auto count = TRY(internal(
      detail::query_int64(db_, "SELECT COUNT(*) FROM invite_tokens WHERE token = ?1;", token)));
  return count.value_or(0) > 0;
}

// On a uniqueness conflict the existing row stays, with its first creation time, and the call
// still succeeds.
RelayResult<void> RelayStore::add_invite_token(std::string_view token, int64_t now) {
  auto insert = [&]() -> sqlite::Result<void> {
    auto statement =
        TRY(db_.prepare("INSERT OR IGNORE INTO invite_tokens(token, created_at) VALUES(?1, ?2);"));
    TRY(statement.bind_text(1, token));
    TRY(statement.bind_int64(2, floor_to_minute(now)));
    return statement.run();
  };
  return internal(insert());
}

RelayResult<std::vector<std::string>> RelayStore::list_invite_tokens() {
  auto list = [&]() -> sqlite::Result<std::vector<std::string>> {
    // Newest first. Times are floored to the minute, so tokens added at 125 and 170 both carry
    // 120, and the rowid decides between them.
    auto statement =
        TRY(db_.prepare("SELECT token FROM invite_tokens ORDER BY created_at DESC, rowid DESC;"));
    std::vector<std::string> tokens;
    while (TRY(statement.step())) tokens.push_back(statement.column_text(0));
    return tokens;
  };
  return internal(list());
}

RelayResult<bool> RelayStore::remove_invite_token(std::string_view token) {
  auto remove = [&]() -> sqlite::Result<bool> {
    auto statement = TRY(db_.prepare("DELETE FROM invite_tokens WHERE token = ?1;"));
    TRY(statement.bind_text(1, token));
    TRY(statement.run());
    // Must directly follow the DELETE, as another write on this connection would replace the
    // count. False means that no such token was stored.
    return db_.changes() > 0;
  };
  return internal(remove());
}

}  // namespace messenger_relay_store
