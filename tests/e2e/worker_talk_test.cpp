// Profiles talking through their real messaging workers (every job arm over the program's
// services) and a real relay process on loopback: B publishes its keys, A sends, B's sync-all
// fetches and A's next one sees the delivery receipt, with two and with three profiles; a send
// cut off by a stop after the relay took it is sent again by the resumption after a respawn and
// B shows it once; a file send held by a slow relay ends Failed when a contacts wipe cuts it
// short; and a call signal from A reaches B as an event.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "forwarding_relay.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/production_services.h"
#include "messenger_outbox/outbox.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace runtime = messenger_app::runtime;

namespace rc = messenger_relay_client;
namespace store = messenger_store;
namespace events = runtime::events;
using messaging::ChatStatus;
using runtime::UiEvent;
using namespace std::chrono_literals;

constexpr std::string_view kPublished = "prekeys published; mailbox registered";

// Lets waiting sides go on once it is opened; any thread.
class Latch {
 public:
  void open() {
    std::call_once(once_, [this] { opened_.set_value(); });
  }
  bool wait_for(std::chrono::milliseconds limit) const {
    return gate_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::once_flag once_;
  std::promise<void> opened_;
  std::shared_future<void> gate_ = opened_.get_future().share();
};

// A real profile whose network work runs on its real messaging worker; the test keeps a
// connection of its own, as the interface does.
class Profile {
 public:
  explicit Profile(std::string mailbox) : mailbox_(std::move(mailbox)) {
    db_.emplace(MUST(messenger_app::vaultflow::open_db(dir_.path(), database_key_)));
    MUST(messaging::ensure_device_identity(*db_));
  }

  // The network's swarm as this profile sees it, with `relay` as its sending relay.
  void use(const std::vector<routing::testing::RelayEndpoint>& swarm, std::string relay) {
    ASSERT_TRUE(routing::store_chain_swarm(*db_, routing::testing::fresh_chain_swarm(swarm)));
    relay_ = std::move(relay);
  }
  void contact(std::string_view id, std::string_view chat) {
    MUST(store::put_crypto_contact(*db_, id, std::nullopt, {}, store::kTrustUnverified));
    MUST(store::put_chat_thread(*db_, chat, id, store::kTrustUnverified));
  }

  void start() {
    auto spawned = runtime::MessagingWorker::spawn_with_policies(
        dir_.path(), database_key_, history_key_, {},
        runtime::worker_body(runtime::WorkerHooks{
            .arms = runtime::job_arms(runtime::production_worker_services())}));
    ASSERT_TRUE(spawned);
    worker_.emplace(std::move(*spawned));
  }
  void stop() { worker_.reset(); }

  runtime::MessagingWorker& worker() { return *worker_; }
  runtime::RelayTarget target() const { return {relay_, rc::TransportConfig::direct()}; }
  store::EncryptedDb& db() { return *db_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& mailbox() const { return mailbox_; }

  // The first event that `wanted` accepts within `limit`; the others are kept.
  std::optional<UiEvent> wait_for(const std::function<bool(const UiEvent&)>& wanted,
                                  std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      while (auto event = worker_->try_recv()) {
        if (wanted(*event)) return event;
        seen_.push_back(std::move(*event));
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit = 30s) {
    auto event =
        wait_for([](const UiEvent& e) { return std::holds_alternative<E>(e.kind); }, limit);
    if (!event) return std::nullopt;
    return std::get<E>(event->kind);
  }
  const std::vector<UiEvent>& seen() const { return seen_; }

  void publish() {
    worker_->publish(target(), mailbox_);
    auto published = next<events::PublishResult>();
    ASSERT_TRUE(published);
    EXPECT_EQ(*published, (events::PublishResult{mailbox_, std::string(kPublished), true}));
  }
  uint64_t sync_all() {
    worker_->sync_all(target());
    auto counted = next<events::SyncCount>();
    EXPECT_TRUE(counted);
    if (!counted) return 0;
    EXPECT_EQ(counted->chat_id, "all");
    return counted->count;
  }
  runtime::Refusal send(std::string_view contact, std::string_view contact_mailbox,
                        std::string_view chat, std::string_view id, std::string_view text) {
    return worker_->send_msg(relay_, rc::TransportConfig::direct(), contact, contact_mailbox,
                             mailbox_, chat, id, text);
  }

  std::string status_of(std::string_view chat, std::string_view id) {
    auto row = MUST(store::chat_message_in(*db_, chat, id));
    return row ? row->status : "none";
  }
  // The contact request of the store that came from `mailbox`, and its chat.
  std::pair<std::string, std::string> request_from(std::string_view mailbox) {
    for (const auto& thread : MUST(store::list_chat_threads(*db_))) {
      auto from = store::get_text(*db_, "mb:" + thread.contact_id);
      if (thread.contact_id.starts_with("inbox-") && from == mailbox)
        return {thread.contact_id, thread.chat_id};
    }
    ADD_FAILURE() << "no contact request from " << mailbox;
    return {};
  }
  std::vector<std::string> bodies(std::string_view chat) {
    std::vector<std::string> out;
    for (const auto& row : MUST(store::list_chat_messages(*db_, chat))) {
      auto body = MUST(messaging::decrypt_history(history_key_, row.encrypted_body_blob));
      out.emplace_back(base::as_text(body.view()));
    }
    return out;
  }
  std::string journal() {
    std::ifstream in(dir_.path() / messenger_outbox::kJournalName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t pending_sends() { return MUST(store::accepted_sends(*db_)).size(); }

 private:
  messenger_app::testing::TempDir dir_;
  base::Secret<32> database_key_ = messenger_app::testing::test_key(1);
  base::Secret<32> history_key_ = messenger_app::testing::test_key(2);
  std::string mailbox_;
  std::string relay_;
  std::optional<store::EncryptedDb> db_;
  std::optional<runtime::MessagingWorker> worker_;
  std::vector<UiEvent> seen_;
};

class WorkersTalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
    ASSERT_TRUE(relay);
    relay_.emplace(std::move(*relay));
    swarm_ = {routing::testing::endpoint("relay0", relay_->base)};
  }

  // A profile on the relay, its worker started and its keys published.
  std::unique_ptr<Profile> person(std::string mailbox) {
    auto profile = std::make_unique<Profile>(std::move(mailbox));
    profile->use(swarm_, relay_->base);
    profile->start();
    profile->publish();
    return profile;
  }

  std::optional<PlainRelay> relay_;
  std::vector<routing::testing::RelayEndpoint> swarm_;
};

TEST_F(WorkersTalk, TextsReachBAndTheirReceiptsComeBack) {
  for (size_t senders : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(senders + 1) + " profiles");
    auto bob = person("mb-bob-" + std::to_string(senders));
    std::vector<std::unique_ptr<Profile>> people;
    for (size_t i = 0; i < senders; ++i) {
      people.push_back(person("mb-sender-" + std::to_string(senders) + "-" + std::to_string(i)));
      people.back()->contact("bob", "chat-bob");
    }
    for (size_t i = 0; i < senders; ++i) {
      Profile& sender = *people[i];
      const std::string id = "m" + std::to_string(i);
      ASSERT_EQ(sender.send("bob", bob->mailbox(), "chat-bob", id, "hello bob " + id),
                std::nullopt);
      auto status = sender.next<events::SendStatus>();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->chat_id, "chat-bob");
      EXPECT_EQ(status->message_id, id);
      EXPECT_TRUE(status->status == ChatStatus::AcceptedByRelay ||
                  status->status == ChatStatus::Degraded)
          << messaging::name(status->status);
      EXPECT_EQ(sender.pending_sends(), 0u);  // the journal entry is settled
    }

    EXPECT_EQ(bob->sync_all(), senders);
    for (size_t i = 0; i < senders; ++i) {
      const auto [request, chat] = bob->request_from(people[i]->mailbox());
      const std::string id = "m" + std::to_string(i);
      EXPECT_EQ(bob->status_of(chat, id), "Fetched");
      EXPECT_EQ(bob->bodies(chat), std::vector<std::string>{"hello bob " + id});
      // B takes the request and answers; the receipt it owes goes along.
      bob->worker().accept_contact(request);
      ASSERT_EQ(bob->send(request, people[i]->mailbox(), chat, "r" + std::to_string(i), "hi"),
                std::nullopt);
      ASSERT_TRUE(bob->next<events::SendStatus>());
    }

    for (size_t i = 0; i < senders; ++i) {
      EXPECT_EQ(people[i]->sync_all(), 1u);
      EXPECT_EQ(people[i]->status_of("chat-bob", "m" + std::to_string(i)), "Acked");
      EXPECT_EQ(people[i]->status_of("chat-bob", "r" + std::to_string(i)), "Fetched");
      EXPECT_NE(people[i]->journal().find("RecipientAck"), std::string::npos);
    }
  }
}

TEST_F(WorkersTalk, ACallSignalFromAReachesBAsAnEvent) {
  auto bob = person("mb-bob");
  auto alice = person("mb-alice");
  alice->contact("bob", "chat-bob");
  ASSERT_EQ(alice->send("bob", bob->mailbox(), "chat-bob", "m1", "hello"), std::nullopt);
  ASSERT_TRUE(alice->next<events::SendStatus>());
  EXPECT_EQ(bob->sync_all(), 1u);
  const auto [request, chat] = bob->request_from(alice->mailbox());
  bob->worker().accept_contact(request);

  alice->worker().call_send(alice->target(), "bob", "chat-bob", bob->mailbox(), alice->mailbox(),
                            "offer v=0");
  // A's next job runs once the signal is out; the signal itself gave A no event.
  alice->sync_all();
  for (const UiEvent& event : alice->seen())
    EXPECT_FALSE(std::holds_alternative<events::SyncFailed>(event.kind));

  bob->worker().sync_all(bob->target());
  auto signal = bob->next<events::CallSignal>();
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (events::CallSignal{chat, "offer v=0"}));
}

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
