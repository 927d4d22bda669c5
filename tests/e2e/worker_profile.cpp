/*
 * Runs a test profile as a program would: its network work goes to a real messaging worker, while
 * the test looks into the same database through a connection of its own. Jobs are handed to the
 * worker and their outcomes come back as events, which wait_for() takes off the queue one by one.
 * The relay must be set before anything is published, synced or sent, and the worker must be
 * running for those calls and for any wait. Stored state can be read with the worker stopped.
 */
#include "worker_profile.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/production_services.h"
#include "messenger_outbox/outbox.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace runtime = messenger_app::runtime;
namespace rc = messenger_relay_client;
namespace store = messenger_store;
namespace events = runtime::events;
using runtime::UiEvent;
using namespace std::chrono_literals;

// publish() compares the whole event, so this must match the worker's wording exactly.
constexpr std::string_view kPublished = "prekeys published; mailbox registered";

}  // namespace

Profile::Profile(std::string mailbox) : mailbox_(std::move(mailbox)) {
  messenger_app::testing::make_profile_database(dir_.path(), database_key_);
  // The database has to exist under this key before it can be opened; start() later gives the
  // worker the same directory and key.
  db_.emplace(MUST(messenger_app::vaultflow::open_db(dir_.path(), database_key_)));
  MUST(messaging::ensure_device_identity(*db_));
}

void Profile::use(const std::vector<routing::testing::RelayEndpoint>& swarm, std::string relay) {
  ASSERT_TRUE(routing::store_chain_swarm(*db_, routing::testing::fresh_chain_swarm(swarm)));
  relay_ = std::move(relay);
}

void Profile::use_own_relay(std::string relay) {
  ASSERT_TRUE(messenger_app::relay_bootstrap::set_self_host_relay(*db_, relay));
  relay_ = std::move(relay);
}

void Profile::contact(std::string_view id, std::string_view chat) {
  MUST(store::put_crypto_contact(*db_, id, std::nullopt, {}, store::kTrustUnverified));
  MUST(store::put_chat_thread(*db_, chat, id, store::kTrustUnverified));
}

void Profile::start() { start(runtime::ArmSettings{}); }

void Profile::start(runtime::ArmSettings settings) {
  auto spawned = runtime::MessagingWorker::spawn_with_policies(
      dir_.path(), database_key_, history_key_, {},
      runtime::worker_body(runtime::WorkerHooks{
          .arms = runtime::job_arms(runtime::production_worker_services(), std::move(settings))}));
  ASSERT_TRUE(spawned);
  worker_.emplace(std::move(*spawned));
}

runtime::RelayTarget Profile::target() const { return {relay_, rc::TransportConfig::direct()}; }

// An event that does not match is moved to seen_ and no later wait finds it, so tests must wait in
// the order events arrive. The matching event is returned and not added to seen_.
std::optional<UiEvent> Profile::wait_for(const std::function<bool(const UiEvent&)>& wanted,
                                         std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Empties the queue before sleeping; the deadline is checked only between such rounds, so a
    // limit of zero returns nothing even if an event is queued.
    while (auto event = worker_->try_recv()) {
      if (wanted(*event)) return event;
      seen_.push_back(std::move(*event));
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

void Profile::publish() {
  worker_->publish(target(), mailbox_);
  auto published = next<events::PublishResult>();
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, (events::PublishResult{mailbox_, std::string(kPublished), true}));
}

// Takes the next count of any kind, so a count left over from another sync fails the "all" check.
uint64_t Profile::sync_all() {
  worker_->sync_all(target());
  auto counted = next<events::SyncCount>();
  EXPECT_TRUE(counted);
  if (!counted) return 0;
  EXPECT_EQ(counted->chat_id, "all");
  return counted->count;
}

// nullopt means only that the worker accepted the job; how the send went arrives later as an
// event.
runtime::Refusal Profile::send(std::string_view contact, std::string_view contact_mailbox,
                               std::string_view chat, std::string_view id, std::string_view text) {
  return worker_->send_msg(relay_, rc::TransportConfig::direct(), contact, contact_mailbox,
                           mailbox_, chat, id, text);
}

std::string Profile::status_of(std::string_view chat, std::string_view id) {
  auto row = MUST(store::chat_message_in(*db_, chat, id));
  return row ? row->status : "none";
}

std::pair<std::string, std::string> Profile::request_from(std::string_view mailbox) {
  for (const auto& thread : MUST(store::list_chat_threads(*db_))) {
    auto from = store::get_text(*db_, "mb:" + thread.contact_id);
    // The prefix keeps out contacts the test added itself, such as "bob", even when the same
    // mailbox is stored for them.
    if (thread.contact_id.starts_with("inbox-") && from == mailbox)
      return {thread.contact_id, thread.chat_id};
  }
  ADD_FAILURE() << "no contact request from " << mailbox;
  return {};
}

// Repeats are kept, so a message stored twice shows up as an extra entry when a test compares the
// whole list.
std::vector<std::string> Profile::bodies(std::string_view chat) {
  std::vector<std::string> out;
  for (const auto& row : MUST(store::list_chat_messages(*db_, chat))) {
    auto body = MUST(messaging::decrypt_history(history_key_, row.encrypted_body_blob));
    out.emplace_back(base::as_text(body.view()));
  }
  return out;
}

std::string Profile::journal() {
  // A journal that does not exist reads as an empty string.
  std::ifstream in(dir_.path() / messenger_outbox::kJournalName);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Profile::pending_sends() { return MUST(store::accepted_sends(*db_)).size(); }

void WorkersTalk::SetUp() {
  auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
  // A fatal failure here keeps the test body from running without a relay.
  ASSERT_TRUE(relay);
  relay_.emplace(std::move(*relay));
  swarm_ = {routing::testing::endpoint("relay0", relay_->base)};
}

std::unique_ptr<Profile> WorkersTalk::person(std::string mailbox) {
  auto profile = std::make_unique<Profile>(std::move(mailbox));
  profile->use(swarm_, relay_->base);
  profile->start();
  profile->publish();
  return profile;
}

std::pair<std::string, std::string> WorkersTalk::first_request(Profile& from, Profile& to) {
  from.contact("bob", "chat-bob");
  EXPECT_EQ(from.send("bob", to.mailbox(), "chat-bob", "m1", "hello"), std::nullopt);
  // Waiting for the send's status keeps the sync below from running ahead of it. That sync expects
  // exactly one message, so `to` must have nothing else to fetch.
  EXPECT_TRUE(from.next<events::SendStatus>());
  EXPECT_EQ(to.sync_all(), 1u);
  return to.request_from(from.mailbox());
}

}  // namespace e2e
