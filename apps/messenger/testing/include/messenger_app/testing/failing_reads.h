// A guard under which every SELECT on a profile database's connection fails while writes go
// through, as a read error of the store would; and a store whose reads of one key fail for
// good. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::testing {

// From now on every read of the key-value entry `key` fails while writes still reach the table:
// the table is put behind a view whose value for that key overflows.
inline void make_unreadable(messenger_store::EncryptedDb& db, std::string_view key) {
  const std::string sql = R"sql(
      ALTER TABLE security_state RENAME TO security_state_kept;
      CREATE VIEW security_state AS
        SELECT key, CASE WHEN key = ')sql" +
                          std::string(key) + R"sql('
        THEN abs(-9223372036854775808) ELSE value END AS value FROM security_state_kept;
      CREATE TRIGGER security_state_insert INSTEAD OF INSERT ON security_state BEGIN
        INSERT OR REPLACE INTO security_state_kept(key, value) VALUES (NEW.key, NEW.value);
      END;)sql";
  ASSERT_TRUE(db.connection().execute(sql).has_value());
}

class FailingReads {
 public:
  explicit FailingReads(messenger_store::EncryptedDb& db) : handle_(db.connection().handle()) {
    sqlite3_set_authorizer(handle_, deny_select, nullptr);
  }
  ~FailingReads() { sqlite3_set_authorizer(handle_, nullptr, nullptr); }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

 private:
  static int deny_select(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
  }
  sqlite3* handle_;
};

}  // namespace messenger_app::testing
