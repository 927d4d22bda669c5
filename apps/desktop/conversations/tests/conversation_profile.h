// An open profile for the conversation tests: the shared AppState on a fresh state root with a
// real SQLCipher profile database and a history key, as an unlock leaves them, registered in a
// headless application handle; helpers that write contacts, threads, sealed messages and blobs.
// Single-threaded test helper (the commands' blocking bodies run while the test waits).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/testing/stored_relay_settings.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "base/clock.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {

class ConversationProfile : public ::testing::Test {
 protected:
  ConversationProfile()
      : state(std::make_shared<AppState>(root.path(), root.path(),
                                         std::vector<std::filesystem::path>{}, keystore,
                                         services.session(), services)) {
    app.manage(state);
    open_profile();
  }

  // A command's task may still hold a copy of the handle for a moment after it answered, so
  // the session may outlive the test: its worker, which reports to `services`, stops here. A
  // mail fetch may have started the process's chain walks (the bootstrap file's gateways, not
  // reachable here); locked, they give way, and none may be left on the network when the test,
  // or the process, ends.
  ~ConversationProfile() override {
    lock_profile();
    EXPECT_TRUE(wait_for_background_tasks(std::chrono::seconds(60)));
  }

  static base::Secret<32> history_key() { return messenger_app::testing::test_key(3); }

  // The profile's store and history key taken in, as an unlock leaves them (again after a lock,
  // as after a restart).
  void open_profile() {
    auto backend = state->lock();
    backend->db.emplace(messenger_app::face::profile_over(MUST(messenger_store::EncryptedDb::open(
        root.path() / "messenger.db", messenger_app::testing::test_key(7)))));
    backend->history_key.emplace(history_key());
  }

  // Single-threaded: the lock is released at once, the test is the only user meanwhile.
  Backend& backend() { return *state->lock(); }
  messenger_app::face::Profile& db() { return *backend().db; }
  void lock_profile() { lock_backend(backend()); }

  void contact(std::string_view id, std::string_view trust, std::string_view pin = "pin") {
    MUST(messenger_store::put_crypto_contact(store_of(db()), id, std::nullopt, base::as_bytes(pin),
                                             trust));
  }
  void thread(std::string_view chat_id, std::string_view trust = "Unverified") {
    MUST(messenger_store::put_chat_thread(store_of(db()), chat_id, chat_id, trust));
  }
  void message(std::string_view chat_id, std::string_view id, std::string_view direction,
               std::string_view body, std::string_view status = "Fetched") {
    const base::Bytes sealed =
        messenger_app::messaging::encrypt_history(history_key(), base::as_bytes(body));
    MUST(messenger_store::put_chat_message(store_of(db()), {.message_id = id,
                                                            .chat_id = chat_id,
                                                            .direction = direction,
                                                            .status = status,
                                                            .body = sealed}));
  }
  // Waits for the clock's next millisecond, so that the next write sorts after the last one.
  static void tick() {
    const uint64_t now = base::unix_millis();
    while (base::unix_millis() == now) std::this_thread::yield();
  }
  void blob(std::string_view key, std::string_view value) {
    MUST(messenger_store::put_blob(store_of(db()), key, base::as_bytes(value)));
  }
  std::optional<std::string> blob_text(std::string_view key) {
    auto value = messenger_store::get_blob(store_of(db()), key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }

  messenger_app::testing::TempDir root;
  messenger_app::testing::MemoryKeystore keystore;
  RecordingUnlockSteps services;
  std::shared_ptr<AppState> state;
  AppHandle app = AppHandle::headless();
};

// An attachment body: the magic, then the descriptor's JSON text as given.
inline std::string attachment_body(std::string_view json) {
  return std::string("\0TATT01\0", 8) + std::string(json);
}

}  // namespace app_lib::testing
