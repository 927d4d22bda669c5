// A real profile database for the contact-trust tests, with helpers that write contacts,
// threads and sealed messages, read what the store's typed calls do not expose, print the
// whole state for comparison, and fail the N-th write of an operation. Single-threaded test
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "messenger_app/messaging/history.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::testing {

class TrustProfile {
 public:
  TrustProfile() : db_(scratch_db(dir_)), history_key_(test_key(3)) {}

  messenger_store::EncryptedDb& db() { return db_; }
  const messaging::HistoryKey& history_key() const { return history_key_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void contact(std::string_view id, std::string_view trust, std::string_view pin = {}) {
    MUST(messenger_store::put_crypto_contact(db_, id, std::nullopt, base::as_bytes(pin), trust));
  }
  void thread(std::string_view chat_id, std::string_view contact_id, std::string_view trust) {
    MUST(messenger_store::put_chat_thread(db_, chat_id, contact_id, trust));
  }
  void message(std::string_view chat_id, std::string_view id, std::string_view direction,
               std::string_view body) {
    base::Bytes sealed = messaging::encrypt_history(history_key_, base::as_bytes(body));
    MUST(messenger_store::put_chat_message(db_, {.message_id = id,
                                                 .chat_id = chat_id,
                                                 .direction = direction,
                                                 .relay_envelope_id = id,
                                                 .status = "Fetched",
                                                 .body = sealed}));
  }
  void blob(std::string_view key, std::string_view value) {
    MUST(messenger_store::put_blob(db_, key, base::as_bytes(value)));
  }
  std::optional<std::string> blob_text(std::string_view key) {
    auto value = MUST(messenger_store::read_blob(db_, key));
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  // A body stored under the history key, as text.
  std::string history_text(base::ByteView blob) const {
    return std::string(base::as_text(MUST(messaging::decrypt_history(history_key_, blob)).view()));
  }
  // The chat's rows, oldest first, one "id direction envelope-id status body" line each ("-"
  // for no envelope id), bodies read under the history key.
  std::string chat_rows(std::string_view chat_id) {
    std::string out;
    for (const auto& row : MUST(messenger_store::list_chat_messages(db_, chat_id))) {
      out += row.message_id + " " + row.direction + " " + row.relay_envelope_id.value_or("-") +
             " " + row.status + " " + history_text(row.encrypted_body_blob) + "\n";
    }
    return out;
  }
  std::optional<std::string> trust(std::string_view contact_id) {
    return MUST(messenger_store::get_crypto_contact_trust(db_, contact_id));
  }

  // A single integer cell, or nothing for NULL or no row.
  std::optional<int64_t> integer(std::string_view sql, std::string_view id) {
    auto statement = MUST(db_.connection().prepare(sql));
    MUST(statement.bind_text(1, id));
    if (!MUST(statement.step()) || statement.column_is_null(0)) return std::nullopt;
    return statement.column_int64(0);
  }
  void execute(std::string_view sql) { MUST(db_.connection().execute(sql)); }

  // Every row of the tables that trust operations touch, as text.
  std::string snapshot() {
    std::string out;
    for (const char* table : {"crypto_contacts", "chat_threads", "chat_messages", "crypto_sessions",
                              "security_state"}) {
      out.append(table).append(":\n");
      auto statement =
          MUST(db_.connection().prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1"));
      while (MUST(statement.step())) {
        for (int c = 0; c < statement.column_count(); ++c) {
          if (statement.column_type(c) == sqlite::ColumnType::Blob) {
            out += base::to_hex(statement.column_blob(c));
          } else if (!statement.column_is_null(c)) {
            out += statement.column_text(c);
          }
          out += '|';
        }
        out += '\n';
      }
    }
    return out;
  }

  // Runs `operation` with its 1st, 2nd, … write (a prepared insert, update or delete, or a
  // commit) failing, until a run meets no injected failure; every failed run must report an
  // error, after which `after_failure` checks what it left. Returns the last run's result.
  template <class Operation, class Check>
  auto fail_each_write(Operation&& operation, Check&& after_failure) {
    for (int fail_at = 1;; ++fail_at) {
      int writes = 0;
      MUST(db_.cancel_operations_when([&] { return ++writes == fail_at; }));
      auto result = operation();
      MUST(db_.cancel_operations_when([] { return false; }));
      if (writes < fail_at) return result;
      EXPECT_FALSE(result.has_value()) << "a failure at write " << fail_at << " was swallowed";
      after_failure(fail_at);
      if (result.has_value() || ::testing::Test::HasFailure()) return result;
    }
  }

  // fail_each_write where every failed run must leave the store as it was.
  template <class Operation>
  auto all_or_nothing(Operation&& operation) {
    const std::string before = snapshot();
    return fail_each_write(std::forward<Operation>(operation), [&](int fail_at) {
      EXPECT_EQ(snapshot(), before) << "write " << fail_at << " failed after partial writes";
    });
  }

 private:
  TempDir dir_;
  messenger_store::EncryptedDb db_;
  messaging::HistoryKey history_key_;
};

}  // namespace messenger_app::testing
