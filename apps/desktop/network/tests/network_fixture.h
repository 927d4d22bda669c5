// The network commands' test ground: a real SQLCipher profile at the state root of an AppState
// over the recording unlock steps, and small helpers to read and write its blobs. Single-threaded
// unless a test says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/app_state.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "backend_test_support.h"
#include "base/bytes.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {

class NetworkFixture : public StateRootFixture {
 protected:
  NetworkFixture()
      : state(std::make_shared<AppState>(root(), root(), std::vector<std::filesystem::path>{},
                                         keystore, stored_services.session(), stored_services)) {}
  ~NetworkFixture() override { lock_backend(*state->lock()); }

  // Opens a profile of `kind` at the state root, as an unlock leaves it.
  void open(std::string kind = "private") {
    auto made = make_profile(root(), kind, seed_of(7));
    state->lock()->db.emplace(std::move(made.db));
  }
  std::optional<std::string> blob(std::string_view key) {
    auto backend = state->lock();
    auto value = messenger_store::get_blob(store_of(*backend->db), key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  void put(std::string_view key, std::string_view value) {
    auto backend = state->lock();
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), key, base::as_bytes(value)).has_value());
  }

  RecordingUnlockSteps stored_services;
  std::shared_ptr<AppState> state;
};

}  // namespace app_lib::testing
