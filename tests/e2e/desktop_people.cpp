/*
 * Runs desktop profiles inside a test against relays started for it, and turns the workers'
 * asynchronous events into calls a test can wait on. SetUp has to come before open: it collects
 * one swarm entry per relay, and each profile opened afterwards stores that same list and takes
 * the first relay as its own. Opening a profile also activates its worker and publishes its
 * mailbox. From then on a test issues commands and waits for the event that reports each outcome.
 */
#include "desktop_people.h"

#include <thread>

#include "app_lib/commands/text_sends.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/conversations/fetch_cycle.h"
#include "app_lib/conversations/mail_sync.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/kv.h"

namespace e2e {

namespace routing = messenger_app::swarm_routing;
using app_lib::WorkerEvent;
using namespace std::chrono_literals;

// Polling takes events out of the app, so those that come before the match are moved to `seen`.
// Later waits do not look there: waiting for "sync" first puts an earlier "send" out of reach of a
// second wait.
std::optional<WorkerEvent> DesktopSide::wait_for(
    const std::function<bool(const WorkerEvent&)>& wanted, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto polled = app_lib::poll_events(app);
    // A failed poll ends the wait at once and looks the same to the caller as a timeout.
    if (!polled) return std::nullopt;
    for (WorkerEvent& event : *polled) {
      if (wanted(event)) return event;
      seen.push_back(std::move(event));
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

std::optional<WorkerEvent> DesktopSide::wait_for(std::string_view kind, std::string_view chat_id) {
  return wait_for([&](const WorkerEvent& e) { return e.kind == kind && e.chat_id == chat_id; });
}

// Success here means only that the command was taken; how the sending went comes later as a "send"
// event.
base::Result<void, std::string> DesktopSide::send_text(std::string_view chat_id,
                                                       std::string_view text) {
  return app_lib::commands::send_message(state->session(), state->open_identity(), chat_id, text);
}

void DesktopPeople::SetUp() {
  auto started = start_plain_relays(relay_count_);
  ASSERT_TRUE(started);
  relays_ = std::move(*started);
  for (size_t i = 0; i < relays_.size(); ++i) {
    auto entry = routing::testing::endpoint("relay" + std::to_string(i), relays_[i].base);
    auto client = messenger_relay_client::RelayClient::with_transport(
        relays_[i].base, messenger_relay_client::TransportConfig::direct());
    ASSERT_TRUE(client);
    auto info = client->relay_info();
    ASSERT_TRUE(info && info->relay_pubkey);
    // The key is asked of the running relay, which gives it as hex, while the entry holds bytes.
    entry.relay_pubkey = MUST(base::from_hex(*info->relay_pubkey));
    relay_entries_.push_back(std::move(entry));
  }
}

DesktopPeople::~DesktopPeople() {
  for (const auto& side : sides_)
    if (side->state) app_lib::lock_backend(*side->state->lock());
}

// Each side has its own heap allocation, so the reference a test keeps for the first profile stays
// valid when a second is added. A failed assertion in unlock returns only from unlock, so the
// reference comes back even then.
DesktopSide& DesktopPeople::open(const std::string& name, uint8_t fill) {
  DesktopSide& side = *sides_.emplace_back(std::make_unique<DesktopSide>());
  unlock(side, name, fill);
  return side;
}

void DesktopPeople::unlock(DesktopSide& side, const std::string& name, uint8_t fill) {
  side.mailbox = "mb-" + name + "-0000000000";
  const auto dir = root() / name;
  auto made = make_profile(dir, "open", app_lib::testing::seed_of(fill));
  // The swarm and relay settings are written while `made` still owns the database; activate below
  // takes it over.
  ASSERT_TRUE(routing::store_chain_swarm(store_of(made.db),
                                         routing::testing::fresh_chain_swarm(relay_entries_)));
  app_lib::testing::store_relay_settings(made.db,
                                         app_lib::PersistedSettings{.relay_url = relays_[0].base});
  side.state = std::make_shared<app_lib::AppState>(dir, dir, std::vector<std::filesystem::path>{},
                                                   keystore, services_.unrecorded(), services_);
  side.app.manage(side.state);
  {
    auto backend = side.state->lock();
    if (fetch_cycles_) backend->fetch_cycle_of = app_lib::program_fetch_cycles(side.app);
    auto activated = app_lib::activate(*backend, dir, std::move(made.db),
                                       std::move(made.profile_key), std::move(made.history_key));
    ASSERT_TRUE(activated.has_value()) << activated.error();
    ASSERT_TRUE(backend->worker);
  }
  ASSERT_TRUE(app_lib::publish_mailbox(*side.state, side.mailbox).has_value());
  // Taking the "publish" event here also keeps it out of the test's own polls.
  auto published = side.wait_for([](const WorkerEvent& e) { return e.kind == "publish"; });
  ASSERT_TRUE(published);
  EXPECT_TRUE(published->ok) << published->detail;
}

std::vector<app_lib::ChatMessage> DesktopPeople::history(DesktopSide& side, std::string_view chat) {
  auto rows = app_lib::list_messages(side.app, chat, std::nullopt, std::nullopt);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows ? *rows : std::vector<app_lib::ChatMessage>{};
}

// A request's sender is found through the store: contact "inbox-ab" matches when the text under
// "mb:inbox-ab" equals `mailbox`. Without a match the test is marked failed but goes on with a
// blank row.
messenger_store::ChatThreadRow DesktopPeople::request_thread(DesktopSide& side,
                                                             std::string_view mailbox) {
  auto backend = side.state->lock();
  for (auto& thread : MUST(messenger_store::list_chat_threads(store_of(*backend->db))))
    if (thread.contact_id.starts_with("inbox-") &&
        messenger_store::get_text(store_of(*backend->db), "mb:" + thread.contact_id) == mailbox)
      return thread;
  ADD_FAILURE() << "no contact request from " << mailbox;
  return {};
}

}  // namespace e2e
