#include "run.h"

namespace messenger_store {

sqlite::Result<uint64_t> run_with_text(sqlite::Connection& connection, std::string_view sql,
                                       std::string_view text) {
  auto statement = TRY(connection.prepare(sql));
  TRY(statement.bind_text(1, text));
  TRY(statement.run());
  return uint64_t(connection.changes());
}

}  // namespace messenger_store
