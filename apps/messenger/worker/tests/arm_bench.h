// A job arm's surroundings without the worker thread: a scratch profile database, the worker
// state an arm or a confirmation step borrows, and the event channel drained by the test. The
// race runs with the scope a test sets (0 by default: the registration and account jobs).
// One test thread.
#pragma once

#include <filesystem>
#include <vector>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::runtime::testing {

struct ArmBench {
  ArmBench();

  JobContext context();

  // Every event sent so far, in order.
  std::vector<UiEvent> events();

  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
  messaging::HistoryKey history_key = messenger_app::testing::test_key(2);
  std::filesystem::path attachments_dir = dir.path() / "attachments";
  JobRace race;
  SessionCache cache;
  std::vector<PendingConfirm> pending_confirms;
  WaitingSends waiting_sends;
  bool first_sync_done = false;
  std::pair<Sender<UiEvent>, Receiver<UiEvent>> channel = make_channel<UiEvent>();
  Sender<UiEvent>& events_out = channel.first;
  Receiver<UiEvent>& events_in = channel.second;
};

}  // namespace messenger_app::runtime::testing
