// A real profile database for the MLS tests, with its own mailbox, that can be closed and opened
// again as after a restart, and a dump of its MLS key-value entries. Single-threaded helpers.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "messenger_app/mls/testing/membership.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::mls::testing {

class Profile {
 public:
  explicit Profile(std::optional<std::string_view> mailbox = std::nullopt) {
    if (mailbox) set_own_mailbox(db(), *mailbox);
  }
  messenger_store::EncryptedDb& db() { return *db_; }
  void restart() {
    db_.reset();
    db_.emplace(open());
  }
  std::optional<std::string> text(std::string_view key) {
    auto value = MUST(messenger_store::read_blob(db(), key));
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  void put(std::string_view key, std::string_view value) {
    MUST(messenger_store::put_blob(db(), key, base::as_bytes(value)));
  }
  // Every key-value entry, for "nothing was written" comparisons.
  std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> out;
    auto statement = MUST(db().connection().prepare("SELECT key, value FROM security_state"));
    while (MUST(statement.step())) {
      out[statement.column_text(0)] = std::string(base::as_text(statement.column_blob(1)));
    }
    return out;
  }

 private:
  messenger_store::EncryptedDb open() {
    return MUST(messenger_store::EncryptedDb::open(dir_.path() / "profile.db",
                                                   messenger_app::testing::test_key(9)));
  }
  messenger_app::testing::TempDir dir_;
  std::optional<messenger_store::EncryptedDb> db_{open()};
};

}  // namespace messenger_app::mls::testing
