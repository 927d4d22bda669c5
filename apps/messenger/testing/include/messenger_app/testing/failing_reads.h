// A guard under which every SELECT on a profile database's connection fails while writes go
// through, as a read error of the store would. Single-threaded test helper.
#pragma once

#include <sqlcipher/sqlite3.h>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::testing {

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
