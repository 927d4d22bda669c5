// The contact commands' test ground: a real SQLCipher profile opened at the state root of an
// AppState over the recording unlock steps, with helpers that write contacts and entries
// as the rest of the program leaves them. Single-threaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/app_state.h"
#include "backend_test_support.h"
#include "base/bytes.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {

class ContactsFixture : public StateRootFixture {
 protected:
  ContactsFixture()
      : state(std::make_shared<AppState>(root(), root(), std::vector<std::filesystem::path>{},
                                         keystore, services.session(), services)) {}
  ~ContactsFixture() override { lock_backend(*state->lock()); }

  // Opens a profile at the state root as an unlock leaves it, with its worker when asked, and
  // the relay of use_relay in its settings.
  void open(bool with_worker = false) {
    auto made = make_profile(root(), "open", seed_of(3));
    auto backend = state->lock();
    if (with_worker)
      backend->worker = start_worker(*backend, root(), made.profile_key, made.history_key);
    backend->db.emplace(std::move(made.db));
    store_relay(*backend->db);
  }
  // The relay the profile's stored settings name, now and at every later open; none: no
  // settings are stored.
  void use_relay(std::optional<std::string> url) {
    relay_ = std::move(url);
    auto backend = state->lock();
    if (backend->db) store_relay(*backend->db);
  }
  messenger_app::face::Profile& db() { return *state->lock()->db; }

  void contact(std::string_view id, std::string_view trust, std::string_view identity = "") {
    ASSERT_TRUE(messenger_store::put_crypto_contact(store_of(db()), id, std::nullopt,
                                                    base::as_bytes(identity), trust)
                    .has_value());
  }
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(messenger_store::put_blob(store_of(db()), key, base::as_bytes(value)).has_value());
  }
  // The stored text, or "<absent>".
  std::string entry(std::string_view key) {
    auto value = messenger_store::get_blob(store_of(db()), key);
    return value ? std::string(base::as_text(*value)) : "<absent>";
  }

  std::shared_ptr<AppState> state;

 private:
  void store_relay(messenger_app::face::Profile& db) {
    store_relay_settings(
        db, relay_ ? std::optional(PersistedSettings{.relay_url = relay_}) : std::nullopt);
  }

  std::optional<std::string> relay_;
};

}  // namespace app_lib::testing
