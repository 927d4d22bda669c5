// An application handle whose managed AppState sits on a fresh state root of its own, over the
// recording unlock steps and an in-memory keyring, as the set-up sequence registers it.
#pragma once

#include <memory>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::commands::testing {

struct ManagedState {
  ManagedState() {
    app.manage(std::make_shared<AppState>(root.path(), root.path(),
                                          std::vector<std::filesystem::path>{}, keystore,
                                          services.session(), services));
  }
  // The session stops with the state, though a command's task may still hold the handle: its
  // worker reports to `services`.
  ~ManagedState() { lock_backend(*app.state<AppState>()->lock()); }

  messenger_app::testing::TempDir root;
  messenger_app::testing::MemoryKeystore keystore;
  app_lib::testing::RecordingUnlockSteps services;
  AppHandle app = AppHandle::headless();
};

}  // namespace app_lib::commands::testing
