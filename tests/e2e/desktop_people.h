// Profiles as the desktop interface holds them, for tests through its commands: each one
// unlocked in its own application handle with the program's real messaging worker, its
// network's swarm a real relay process on loopback, its mailbox published.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/conversations/history.h"
#include "app_lib/worker_events/worker_event.h"
#include "backend_test_support.h"
#include "messenger_registration/relays.h"
#include "messenger_store/chats.h"
#include "relay_process.h"

namespace e2e {

// One unlocked profile as the interface sees it: its AppState in its own application handle.
struct DesktopSide {
  std::string mailbox;
  std::shared_ptr<app_lib::AppState> state;
  app_lib::AppHandle app = app_lib::AppHandle::headless();
  std::vector<app_lib::WorkerEvent> seen;  // events polled while waiting, in order

  // The command of the page's Send: a text to `chat_id`.
  base::Result<void, std::string> send_text(std::string_view chat_id, std::string_view text);

  // Polls until an event that `wanted` accepts arrives; the events before it stay in `seen`.
  std::optional<app_lib::WorkerEvent> wait_for(
      const std::function<bool(const app_lib::WorkerEvent&)>& wanted,
      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The next event of `kind` under `chat_id`.
  std::optional<app_lib::WorkerEvent> wait_for(std::string_view kind, std::string_view chat_id);
  std::optional<app_lib::WorkerEvent> wait_for_sync() { return wait_for("sync", "all"); }
};

class DesktopPeople : public app_lib::testing::StateRootFixture {
 protected:
  // Every profile's swarm is `relay_count` relays; the first is the profile's own relay.
  explicit DesktopPeople(size_t relay_count = 1) : relay_count_(relay_count) {}
  void SetUp() override;
  ~DesktopPeople() override;

  // A new profile, unlocked, with the relays as its network's swarm and its mailbox
  // "mb-<name>-0000000000" published; it stays open until the fixture ends.
  DesktopSide& open(const std::string& name, uint8_t fill);

  std::vector<app_lib::ChatMessage> history(DesktopSide& side, std::string_view chat);
  // The thread of the contact request that came from `mailbox`.
  messenger_store::ChatThreadRow request_thread(DesktopSide& side, std::string_view mailbox);

  std::vector<PlainRelay> relays_;
  // The swarm's entries, each relay under the key it signs its receipts with, so that the
  // receipts of messages and attachments verify.
  std::vector<messenger_registration::relays::RelayEndpoint> relay_entries_;
  // The recording unlock steps; the profiles' session is the one under their recording, which
  // records nothing: every identity runs the program's real worker, which the commands post to.
  app_lib::testing::RecordingUnlockSteps services_;
  // Set before open(): each profile's worker keeps the fetch cycle on its own clock, as in the
  // program, for tests that leave fetching to it; unset, mail comes only when a test asks.
  bool fetch_cycles_ = false;

 private:
  void unlock(DesktopSide& side, const std::string& name, uint8_t fill);

  size_t relay_count_;

  std::vector<std::unique_ptr<DesktopSide>> sides_;  // after what their states use
};

}  // namespace e2e
