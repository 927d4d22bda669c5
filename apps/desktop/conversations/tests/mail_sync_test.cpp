#include "app_lib/conversations/mail_sync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_lib/network_operation.h"
#include "json/codec.h"
#include "send_fixture.h"

namespace app_lib {
namespace {

namespace events = messenger_app::runtime::events;
using testing::kRelay;
using messenger_app::messaging::ChatStatus;
using messenger_app::runtime::UiEvent;

class MailSync : public testing::SendFixture {
 protected:
  MailSync() { blob("my_mailbox", "mb-own"); }
  std::vector<std::string> sync_calls() const {
    std::vector<std::string> found;
    for (const std::string& call : services.calls)
      if (call.starts_with("sync")) found.push_back(call);
    return found;
  }
  const std::string dir = root.path().filename().string();
};

TEST_F(MailSync, SyncChatPostsTheChatsJob) {
  ASSERT_TRUE(sync_chat(*state, "alice").has_value());
  EXPECT_EQ(sync_calls(), std::vector<std::string>{"sync " + dir + " " + std::string(kRelay) +
                                                   " alice"});
}

TEST_F(MailSync, SyncAllPostsTheAccountJob) {
  ASSERT_TRUE(sync_all(app).has_value());
  ASSERT_TRUE(sync_all(app).has_value());
  const std::string posted = "sync-all " + dir + " " + std::string(kRelay);
  EXPECT_EQ(sync_calls(), (std::vector<std::string>{posted, posted}));
}

struct SyncRefusal {
  const char* name;
  std::function<void(testing::SendFixture&)> arrange;
  std::string refusal;
};
void PrintTo(const SyncRefusal& c, std::ostream* out) { *out << c.name; }


class SyncRefused : public MailSync, public ::testing::WithParamInterface<SyncRefusal> {};

TEST_P(SyncRefused, PostsNothing) {
  GetParam().arrange(*this);
  EXPECT_EQ(sync_chat(*state, "alice").error(), GetParam().refusal);
  EXPECT_EQ(sync_all(app).error(), GetParam().refusal);
  EXPECT_TRUE(sync_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncRefused,
    ::testing::Values(
        SyncRefusal{"Locked", [](auto& f) { f.lock_session(); }, "locked"},
        SyncRefusal{"RotationPending", [](auto& f) { f.rotation_pending(); },
                    "identity-rotation-pending"},
        SyncRefusal{"NoRelay", [](auto& f) { f.no_relay(); }, std::string(kNoRelayConfigured)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailSync, SyncAllDuringARelayChangeIsRefused) {
  messenger_app::runtime::NetworkActivity gate = backend().network_activity;
  auto lease = gate.try_enter();
  ASSERT_TRUE(lease.has_value());
  auto admission = gate.admit_change({.relay_address = "https://next.example"});
  ASSERT_FALSE(admission.apply_now.has_value());  // queued behind the lease
  lease.reset();
  EXPECT_EQ(sync_all(app).error(), kNetworkChangeInProgress);
  EXPECT_TRUE(sync_calls().empty());
  // sync_chat takes no lease: it posts, and the worker waits for the change.
  EXPECT_TRUE(sync_chat(*state, "alice").has_value());

  gate.drop_queued("dropped");
  EXPECT_TRUE(sync_all(app).has_value());
}

TEST_F(MailSync, PollEventsDrainsOnceInOrder) {
  EXPECT_TRUE(poll_events(app).empty());
  services.events.push_back(UiEvent{events::SendStatus{"alice", "m1", ChatStatus::Sending}});
  services.events.push_back(UiEvent{events::SyncCount{"all", 3}});
  services.events.push_back(UiEvent{events::SendStatus{"alice", "m1", ChatStatus::Acked}});
  const auto drained = poll_events(app);
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[0], (WorkerEvent{.kind = "send", .chat_id = "alice", .detail = "Sending",
                                     .ok = true}));
  EXPECT_EQ(drained[1], (WorkerEvent{.kind = "sync", .chat_id = "all", .count = 3, .ok = true}));
  EXPECT_EQ(drained[2].detail, "Acked");
  EXPECT_TRUE(poll_events(app).empty());

}

TEST_F(MailSync, PollEventsOnALockedProfileIsEmpty) {
  services.events.push_back(UiEvent{events::SyncCount{"all", 1}});
  lock_profile();
  EXPECT_TRUE(poll_events(app).empty());
  EXPECT_EQ(wire_json::to_json(poll_events(app)), "[]");
}

}  // namespace
}  // namespace app_lib
