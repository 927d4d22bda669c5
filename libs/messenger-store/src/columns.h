// Typed reads of a result column that refuse a value of the wrong storage class (a NULL, a
// number or text where a record field needs another), and the store's clock. Internal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/secret.h"
#include "sqlite/statement.h"

namespace messenger_store::column {

sqlite::Result<std::string> text(const sqlite::Statement& statement, int column);
sqlite::Result<std::optional<std::string>> optional_text(const sqlite::Statement& statement,
                                                         int column);
sqlite::Result<base::Bytes> blob(const sqlite::Statement& statement, int column);
sqlite::Result<std::optional<base::Bytes>> optional_blob(const sqlite::Statement& statement,
                                                         int column);
// A blob that holds key material; no other copy of it is left behind.
sqlite::Result<base::SecretBytes> secret_blob(const sqlite::Statement& statement, int column);
sqlite::Result<int64_t> integer(const sqlite::Statement& statement, int column);
sqlite::Result<std::optional<int64_t>> optional_integer(const sqlite::Statement& statement,
                                                        int column);

}  // namespace messenger_store::column

namespace messenger_store {

// Unix milliseconds of the system clock as the store writes them; 0 before 1970.
int64_t now_millis();

}  // namespace messenger_store
