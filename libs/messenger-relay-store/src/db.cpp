#include "db.h"

#include "base/log.h"

namespace messenger_relay_store::detail {

void log_failure(const sqlite::Error& error) { base::diag("relay-store", sqlite::display(error)); }

sqlite::Result<std::optional<int64_t>> query_int64(sqlite::Connection& db, std::string_view sql,
                                                   std::optional<std::string_view> text) {
  auto statement = TRY(db.cached(sql));
  if (text) TRY(statement->bind_text(1, *text));
  if (!TRY(statement->step())) return std::optional<int64_t>();
  return std::optional<int64_t>(statement->column_int64(0));
}

}  // namespace messenger_relay_store::detail
