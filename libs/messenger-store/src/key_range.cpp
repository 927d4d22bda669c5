#include "key_range.h"

#include <string>

namespace messenger_store::key_range {

sqlite::Result<void> bind(sqlite::Statement& statement, int low, int high,
                          std::string_view prefix) {
  TRY(statement.bind_text(low, prefix));
  // The least text above every key with the prefix: drop trailing 0xff bytes and raise the
  // last byte left. Keys compare as bytes (BINARY collation).
  std::string upper(prefix);
  while (!upper.empty() && uint8_t(upper.back()) == 0xff) upper.pop_back();
  if (upper.empty()) {
    // Every text sorts below every blob, so an empty blob bounds all keys from above.
    return statement.bind_blob(high, base::ByteView());
  }
  upper.back() = char(uint8_t(upper.back()) + 1);
  return statement.bind_text(high, upper);
}

sqlite::Result<uint64_t> delete_prefix(sqlite::Connection& connection, std::string_view prefix) {
  auto statement =
      TRY(connection.prepare("DELETE FROM security_state WHERE key >= ?1 AND key < ?2"));
  TRY(bind(statement, 1, 2, prefix));
  TRY(statement.run());
  return uint64_t(connection.changes());
}

}  // namespace messenger_store::key_range
