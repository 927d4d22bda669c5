/*
 * Runs one writing statement with text parameters, taking the row count right after the run,
 * before another statement on the connection replaces it.
 */
#include "run.h"

namespace messenger_store {

sqlite::Result<uint64_t> run_with_texts(sqlite::Connection& connection, std::string_view sql,
                                        std::initializer_list<std::string_view> texts) {
  auto statement = TRY(connection.prepare(sql));
  int index = 1;
  for (std::string_view text : texts) TRY(statement.bind_text(index++, text));
  TRY(statement.run());
  return uint64_t(connection.changes());
}

}  // namespace messenger_store
