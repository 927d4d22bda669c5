// Sends of profiles on their real messaging workers cut short: a send cut off by a stop after
// the relay took it is sent again by the resumption after a respawn and B shows it once; a file
// send held by a slow relay ends Failed when a contacts wipe cuts it short.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forwarding_relay.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "worker_profile.h"

namespace e2e {
namespace {

namespace routing = messenger_app::swarm_routing;
namespace runtime = messenger_app::runtime;
namespace events = runtime::events;
namespace rc = messenger_relay_client;
using runtime::UiEvent;
using namespace std::chrono_literals;

// A relay in front of the real one that, once armed, holds the answer to the next enqueue after
// the real relay took the envelope, until the client hangs up and the test lets it go.
class HoldingRelay {
 public:
  explicit HoldingRelay(std::string real)
      : front_(std::move(real), {.after = [this](const ForwardingRelay::Request& request) {
                 hold_if_armed(request);
               }}) {}

  std::string base() const { return front_.base(); }
  void hold_next_enqueue() { armed_ = true; }
  bool wait_held() { return held_.wait_for(20s); }
  void release() { released_.open(); }

 private:
  void hold_if_armed(const ForwardingRelay::Request& request) {
    const bool enqueue = request.path.find("enqueue") != std::string::npos;
    if (enqueue && armed_.exchange(false)) {
      held_.open();
      (void)released_.wait_for(20s);
    }
  }

  std::atomic<bool> armed_{false};
  Latch held_;
  Latch released_;
  ForwardingRelay front_;
};

TEST_F(WorkersTalk, ASendStoppedAfterTheRelayTookItIsSentAgainAndShownOnce) {
  HoldingRelay front(relay_->base);
  auto bob = person("mb-bob");
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("front", front.base())}, front.base());
  alice.start();
  alice.publish();
  alice.contact("bob", "chat-bob");
  ASSERT_EQ(alice.send("bob", bob->mailbox(), "chat-bob", "m1", "first"), std::nullopt);
  ASSERT_TRUE(alice.next<events::SendStatus>());
  EXPECT_EQ(bob->sync_all(), 1u);
  const auto [request, chat] = bob->request_from(alice.mailbox());

  front.hold_next_enqueue();
  ASSERT_EQ(alice.send("bob", bob->mailbox(), "chat-bob", "m2", "second"), std::nullopt);
  ASSERT_TRUE(front.wait_held());
  alice.stop();
  EXPECT_EQ(alice.pending_sends(), 1u);
  EXPECT_EQ(alice.status_of("chat-bob", "m2"), "Sending");
  front.release();

  alice.start();
  alice.worker().resume_pending_sends(alice.target());
  auto status = alice.next<events::SendStatus>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message_id, "m2");
  EXPECT_EQ(alice.pending_sends(), 0u);

  bob->sync_all();
  EXPECT_EQ(bob->bodies(chat), (std::vector<std::string>{"first", "second"}));
}

TEST_F(WorkersTalk, AFileSendHeldByASlowRelayEndsFailedWhenAContactsWipeCutsItShort) {
  rc::testing::FakeRelay slow(rc::testing::FakeAnswer{404, ""});
  Latch held;
  slow.stop_at_request(1, [&] { held.open(); });
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("slow", slow.base())}, slow.base());
  alice.contact("bob", "chat-bob");
  alice.start();

  const std::filesystem::path picked = alice.dir() / "picked.txt";
  std::ofstream(picked) << "a file for bob";
  const auto staged = MUST(messenger_app::media::stage_outgoing_copy(picked));
  ASSERT_EQ(
      alice.worker().send_file(slow.base(), rc::TransportConfig::direct(), "bob", "mb-bob",
                               alice.mailbox(), "chat-bob", "f1", runtime::OutgoingFile(staged)),
      std::nullopt);
  ASSERT_TRUE(held.wait_for(20s));

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(alice.worker().wipe_handle().wipe_data(runtime::WipeChoice{.contacts = true}));
  // Well inside the transport's 15 s time-out even on a loaded machine: only the wipe's stop can
  // have ended the held request this soon.
  auto failed = alice.next<events::SyncFailed>(5s);
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 5s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed,
            (events::SyncFailed{"chat-bob", std::string(runtime::kSendInterruptedByWipe)}));
  EXPECT_EQ(alice.status_of("chat-bob", "f1"), "Failed");
  EXPECT_FALSE(std::filesystem::exists(staged));
  for (const UiEvent& event : alice.seen())  // the cancelled send itself reported nothing
    EXPECT_FALSE(std::holds_alternative<events::SendFailed>(event.kind));
}

}  // namespace
}  // namespace e2e
