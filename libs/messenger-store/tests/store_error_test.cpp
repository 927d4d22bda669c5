#include "messenger_store/store_error.h"

#include <gtest/gtest.h>

namespace {

using messenger_store::StoreError;
using Kind = StoreError::Kind;

TEST(StoreError, FixedTextsAndDebugNames) {
  struct Case {
    StoreError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {Kind::HistoryCursorMissing, "history-cursor-missing", "HistoryCursorMissing"},
      {sqlite::Error{5, "database is locked"}, "database error: database is locked",
       "Db(sqlite error 5: database is locked)"},
      {Kind::WrongKeyOrCorrupt, "wrong key or not an encrypted Tavrin database",
       "WrongKeyOrCorrupt"},
      {Kind::Damaged,
       "database damaged: its key is right, but the file does not read back as it was written; "
       "restore it from a backup",
       "Damaged"},
      {Kind::Missing, "database file missing or empty", "Missing"},
      {Kind::UnsupportedSchemaVersion, "unsupported schema version", "UnsupportedSchemaVersion"},
      {Kind::RegistrationCorrupt,
       "registration record corrupt, or registered-without-proof (rejected)",
       "RegistrationCorrupt"},
      {Kind::ReadReceiptsUnavailable,
       "disappear trigger on_read: read receipts do not exist in this product (§23-Р removed "
       "Delivered/Read from ChatStatus deliberately); no other clock is substituted",
       "ReadReceiptsUnavailable"},
      {Kind::NestedTransaction,
       "nested transaction refused: a transaction is already open on this connection",
       "NestedTransaction"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messenger_store::display(c.error), c.text);
    EXPECT_EQ(messenger_store::debug(c.error), c.debug);
  }
}

}  // namespace
