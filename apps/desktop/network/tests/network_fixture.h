// The network commands' test ground: a real SQLCipher profile at the state root of an AppState
// over the recording services, whose relay settings come from the profile itself as in the
// program, and small helpers to read and write its blobs. Single-threaded unless a test says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/app_state.h"
#include "app_lib/network/ice_config.h"
#include "app_lib/network/persisted_settings.h"
#include "app_lib/network/relay_address.h"
#include "backend_test_support.h"
#include "base/bytes.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {

// The recording services with the relay and ICE settings read from the store, as the program
// reads them.
class StoredSettingsServices : public RecordingServices {
 public:
  IceSettings ice_config(messenger_store::EncryptedDb& db) override {
    return call_relaying(read_ice_config(db));
  }
  std::optional<RelaySettings> persisted_settings(messenger_store::EncryptedDb& db) override {
    PersistedSettings stored = persisted_settings_or_default(db);
    return RelaySettings{stored.relay_url.value_or(""), stored.use_proxy, stored.proxy_required};
  }
  std::string normalize_relay_url(std::string_view url) override {
    return app_lib::normalize_relay_url(url);
  }
};

class NetworkFixture : public StateRootFixture {
 protected:
  NetworkFixture()
      : state(std::make_shared<AppState>(root(), root(), std::vector<std::filesystem::path>{},
                                         keystore, stored_services)) {}
  ~NetworkFixture() override { lock_backend(*state->lock()); }

  // Opens a profile of `kind` at the state root, as an unlock leaves it.
  void open(std::string kind = "private") {
    auto made = make_profile(root(), kind, seed_of(7));
    state->lock()->db.emplace(std::move(made.db));
  }
  std::optional<std::string> blob(std::string_view key) {
    auto backend = state->lock();
    auto value = messenger_store::get_blob(*backend->db, key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  void put(std::string_view key, std::string_view value) {
    auto backend = state->lock();
    ASSERT_TRUE(messenger_store::put_blob(*backend->db, key, base::as_bytes(value)).has_value());
  }

  StoredSettingsServices stored_services;
  std::shared_ptr<AppState> state;
};

}  // namespace app_lib::testing
