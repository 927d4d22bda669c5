// One-to-one messaging through the desktop's commands: two profiles, each unlocked with its
// real messaging worker, and a real relay process on loopback. A's send_message answers null
// and A's event poll reports the send; B's sync_all fetches the text into B's history as a
// contact request; once B accepts it, B's next sync sends the delivery receipt and A's next
// sync_all takes it, after which A's history shows the text "Acked" (the worker reports no event
// for a receipt). Every event is handed out once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/history.h"
#include "app_lib/conversations/mail_sync.h"
#include "app_lib/conversations/send_text.h"
#include "app_lib/session_worker/messaging_session_worker.h"
#include "backend_test_support.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace routing = messenger_app::swarm_routing;
using app_lib::AppHandle;
using app_lib::AppState;
using app_lib::WorkerEvent;
using namespace std::chrono_literals;

// The recording services, except that every identity runs the program's real worker.
class RealWorkers : public app_lib::testing::RecordingServices {
 public:
  std::unique_ptr<app_lib::SessionWorker> spawn_worker(app_lib::WorkerSpawn spawn) override {
    return app_lib::spawn_messaging_worker(std::move(spawn));
  }
};

// One unlocked profile as the interface sees it: its AppState in its own application handle.
struct Side {
  std::string mailbox;
  std::shared_ptr<AppState> state;
  AppHandle app = AppHandle::headless();
  std::vector<WorkerEvent> seen;  // events polled while waiting, in order

  // Polls until an event that `wanted` accepts arrives; the events before it stay in `seen`.
  std::optional<WorkerEvent> wait_for(const std::function<bool(const WorkerEvent&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      for (WorkerEvent& event : app_lib::poll_events(app)) {
        if (wanted(event)) return event;
        seen.push_back(std::move(event));
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  std::optional<WorkerEvent> wait_for_sync() {
    return wait_for([](const WorkerEvent& e) { return e.kind == "sync" && e.chat_id == "all"; });
  }
};

class DesktopMessaging : public app_lib::testing::StateRootFixture {
 protected:
  void SetUp() override {
    auto relay = start_plain_relay();
    ASSERT_TRUE(relay);
    relay_.emplace(std::move(*relay));
    workers_.settings = app_lib::RelaySettings{.relay_url = relay_->base};
    open(alice_, "alice", 3);
    open(bob_, "bob", 5);
  }
  ~DesktopMessaging() override {
    for (Side* side : {&alice_, &bob_})
      if (side->state) app_lib::lock_backend(*side->state->lock());
  }

  // Creates and unlocks the profile, with the relay as its network's swarm, and publishes its
  // mailbox.
  void open(Side& side, const std::string& name, uint8_t fill) {
    side.mailbox = "mb-" + name + "-0000000000";
    const auto dir = root() / name;
    auto made = make_profile(dir, "open", app_lib::testing::seed_of(fill));
    ASSERT_TRUE(routing::store_chain_swarm(
        made.db, routing::testing::fresh_chain_swarm(
                     {routing::testing::endpoint("relay0", relay_->base)})));
    side.state = std::make_shared<AppState>(dir, dir, std::vector<std::filesystem::path>{},
                                            keystore, workers_);
    side.app.manage(side.state);
    {
      auto backend = side.state->lock();
      auto activated = app_lib::activate(*backend, dir, std::move(made.db),
                                         std::move(made.profile_key), std::move(made.history_key));
      ASSERT_TRUE(activated.has_value()) << activated.error();
      ASSERT_TRUE(backend->worker);
    }
    ASSERT_TRUE(app_lib::publish_mailbox(*side.state, side.mailbox).has_value());
    auto published = side.wait_for([](const WorkerEvent& e) { return e.kind == "publish"; });
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->ok) << published->detail;
  }

  std::vector<app_lib::ChatMessage> history(Side& side, std::string_view chat) {
    auto rows = app_lib::list_messages(side.app, chat, std::nullopt, std::nullopt);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows ? *rows : std::vector<app_lib::ChatMessage>{};
  }
  // The thread of the contact request that A's first text made at B.
  messenger_store::ChatThreadRow request_thread(Side& side) {
    auto backend = side.state->lock();
    for (auto& thread : MUST(messenger_store::list_chat_threads(*backend->db)))
      if (thread.contact_id.starts_with("inbox-")) return thread;
    ADD_FAILURE() << "no contact request";
    return {};
  }

  std::optional<PlainRelay> relay_;
  RealWorkers workers_;
  Side alice_;
  Side bob_;
};

TEST_F(DesktopMessaging, ATextReachesBAndItsReceiptComesBack) {
  ASSERT_EQ(MUST(app_lib::open_chat(*alice_.state, "bob", bob_.mailbox)), "bob");
  auto sent = app_lib::send_message(*alice_.state, "bob", "привет, Боб");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  auto status = alice_.wait_for([](const WorkerEvent& e) { return e.kind == "send"; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->chat_id, "bob");
  EXPECT_TRUE(status->ok) << status->detail << " " << status->code;
  EXPECT_TRUE(status->detail == "AcceptedByRelay" || status->detail == "Degraded")
      << status->detail;

  ASSERT_TRUE(app_lib::sync_all(bob_.app).has_value());
  auto fetched = bob_.wait_for_sync();
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->ok) << fetched->detail;
  EXPECT_EQ(fetched->count, 1u);
  const messenger_store::ChatThreadRow request = request_thread(bob_);
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(*bob_.state->lock()->db,
                                                           request.contact_id)),
            "PendingInbound");
  const auto received = history(bob_, request.chat_id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].direction, "in");
  EXPECT_EQ(received[0].status, "Fetched");
  EXPECT_EQ(received[0].body, "привет, Боб");

  // B takes the request; its next sync sends the receipt it held back until then.
  ASSERT_TRUE(app_lib::accept_contact(*bob_.state, request.contact_id).has_value());
  ASSERT_TRUE(app_lib::sync_all(bob_.app).has_value());
  ASSERT_TRUE(bob_.wait_for_sync());

  ASSERT_TRUE(app_lib::sync_all(alice_.app).has_value());
  auto receipt = alice_.wait_for_sync();
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->ok) << receipt->detail;
  const auto own = history(alice_, "bob");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].direction, "out");
  EXPECT_EQ(own[0].status, "Acked");
  EXPECT_EQ(own[0].body, "привет, Боб");

  // Each event once: nothing about the send came twice, and nothing is left.
  for (const WorkerEvent& event : alice_.seen) EXPECT_NE(event.kind, "send") << event.detail;
  EXPECT_TRUE(app_lib::poll_events(alice_.app).empty());
  EXPECT_TRUE(app_lib::poll_events(bob_.app).empty());
}

}  // namespace
}  // namespace e2e
