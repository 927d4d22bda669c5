/*
 * Drives a messenger client that runs inside this process, through the same app_lib calls for
 * chats, files and groups. `open` makes a profile on the first start, builds the state over it,
 * unlocks it and returns once a publish event reports success. From then on a call's return value
 * tells only whether the request was taken or refused, while the outcome of sends and syncs comes
 * as worker events. These gather in `events_`, where `wait_for` takes out one match and leaves the
 * rest for later waits or for `take_events`.
 */
#include "rehearsal/client.h"

#include <fstream>
#include <thread>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/commands/text_sends.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/conversations/chat_list.h"
#include "app_lib/conversations/group_creation.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/mail_sync.h"
#include "app_lib/conversations/message_deletion.h"
#include "app_lib/conversations/send_files.h"
#include "app_lib/lan/bootstrap_file.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/network/relay_settings.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace rehearsal {
namespace {

using namespace std::chrono_literals;
using app_lib::WorkerEvent;
using Clock = std::chrono::steady_clock;

// Written once the profile is made, so that a client started again opens the one it has.
constexpr const char* kMadeMarker = ".rehearsal-profile";

// On any failure here `open` writes no marker, so the next start runs the whole making again in
// the same directory.
base::Result<void, std::string> make_profile(const ClientSetting& setting,
                                             messenger_app::face::Keystore& keystore) {
  auto& profiles = messenger_app::face::core_session().profiles();
  const auto inputs =
      app_lib::descriptor_inputs_for(profiles, setting.onion_proxy ? "max" : "open", 1);
  auto made = profiles.init_profile_full(keystore, setting.dir, std::nullopt,
                                         messenger_app::face::ProfileNetwork::Devnet,
                                         profiles.fresh_seed(), inputs);
  if (!made) return base::fail(app_lib::page_refusal(made.error()));
  // The swarm is stored through the handle in `made`, which goes out of scope on return, before
  // `open` builds its state over the directory.
  if (auto stored = messenger_app::swarm_routing::store_chain_swarm(
          messenger_app::face::store_of(made->db), setting.swarm);
      !stored)
    return base::fail("the chain's swarm not stored: " +
                      messenger_app::messaging::debug(stored.error()));
  return base::ok();
}

}  // namespace

void Client::poll() {
  for (WorkerEvent& event : poll_events()) events_.push_back(std::move(event));
}

// Scans from the oldest event, so an event held from before the call can satisfy the wait. The
// queue is looked at before the clock: a match that is already there, or that the last poll
// brought, is returned even when the deadline has passed.
std::optional<WorkerEvent> Client::wait_for(const std::function<bool(const WorkerEvent&)>& wanted,
                                            Clock::time_point deadline) {
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (!wanted(*it)) continue;
      WorkerEvent found = std::move(*it);
      // The event was moved out first because erasing destroys it, and the loop must end here
      // because the iterator is no longer valid.
      events_.erase(it);
      return found;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
    poll();
  }
}

// An empty `chat_id` matches events of any chat.
std::optional<WorkerEvent> Client::wait_for(std::string_view kind, std::string_view chat_id,
                                            Clock::time_point deadline) {
  return wait_for(
      [&](const WorkerEvent& e) {
        return e.kind == kind && (chat_id.empty() || e.chat_id == chat_id);
      },
      deadline);
}

// Also hands over what earlier waits passed by, so a later `wait_for` can find only events polled
// after this.
std::vector<WorkerEvent> Client::take_events() {
  poll();
  return std::exchange(events_, {});
}

LocalClient::LocalClient(size_t index, bool onion, std::shared_ptr<app_lib::AppState> state)
    : Client(index, onion), state_(std::move(state)) {
  // The app shares this one state, so commands given `app_` and commands given `*state_` act on
  // the same profile. The parameter was moved from, hence the member.
  app_.manage(state_);
}

// Runs for a client that `open` gives up on as well, so a failed unlock or publication still ends
// in a lock.
LocalClient::~LocalClient() {
  if (state_) app_lib::lock(*state_);
}

// The deadline bounds only the wait for publication; making the profile and unlocking take as long
// as they take.
base::Result<std::unique_ptr<LocalClient>, std::string> LocalClient::open(
    const ClientSetting& setting, messenger_app::face::Keystore& keystore,
    app_lib::UnlockSteps& services, Clock::time_point deadline) {
  const std::string who = "client " + std::to_string(setting.index);
  if (!std::filesystem::exists(setting.dir / kMadeMarker)) {
    if (auto made = make_profile(setting, keystore); !made)
      return base::fail(who + ": profile not made: " + made.error());
    // Written only after `make_profile` succeeded, since its presence alone decides that the
    // directory holds a usable profile.
    std::ofstream(setting.dir / kMadeMarker) << "made\n";
  }
  auto state = std::make_shared<app_lib::AppState>(setting.dir, setting.dir,
                                                   std::vector<std::filesystem::path>{}, keystore,
                                                   messenger_app::face::core_session(), services);
  std::unique_ptr<LocalClient> client(
      new LocalClient(setting.index, setting.onion_proxy.has_value(), std::move(state)));
  // The proxy is set before unlocking, so that work started by the unlock finds it. The lock is a
  // temporary that ends with this statement and is not held while `unlock` runs.
  if (setting.onion_proxy) client->state_->lock()->arti.emplace(*setting.onion_proxy, [] {});
  if (auto unlocked = app_lib::unlock(client->app_, std::nullopt); !unlocked)
    return base::fail(who + ": unlock: " + unlocked.error());
  client->mailbox_ = client->state_->lock()->my_mailbox();
  if (client->mailbox_.empty()) return base::fail(who + ": no mailbox after unlock");
  // The first publication may come before the relay list does; it is asked for again.
  std::string last = "no answer";
  // `last` keeps the newest reason for the final error. With 50 s left and no event at all,
  // publication is asked for again at about 20.5 s and 41 s, and the third wait is cut short at 50
  // s.
  while (Clock::now() < deadline) {
    auto published = client->wait_for("publish", "", std::min(deadline, Clock::now() + 20s));
    if (published && published->ok) return client;
    if (published) last = published->detail;
    std::this_thread::sleep_for(500ms);
    if (auto asked = app_lib::publish_mailbox(*client->state_, client->mailbox_); !asked)
      last = asked.error();
  }
  return base::fail(who + ": mailbox " + client->mailbox_ + " not published: " + last);
}

// A failed poll looks like a quiet one, so a waiting caller simply polls on until its deadline.
std::vector<WorkerEvent> LocalClient::poll_events() {
  auto polled = app_lib::poll_events(app_);
  if (!polled) return {};
  return std::move(polled).value();
}

Text LocalClient::open_chat(const std::string& name, const std::string& mailbox) {
  return app_lib::open_chat(*state_, name, mailbox);
}

Done LocalClient::send_message(const std::string& chat, const std::string& text) {
  return app_lib::commands::send_message(state_->session(), state_->open_identity(), chat, text);
}

Done LocalClient::send_file(const std::string& chat, const std::string& path) {
  // The path is first recorded as picked in the Open dialog, as a person's choice would be, and
  // then sent.
  state_->picked_files().remember(app_lib::PickedFiles::Dialog::Open, path);
  return app_lib::send_file(*state_, chat, path, std::nullopt);
}

Done LocalClient::retry_message(const std::string& chat, const std::string& message_id) {
  return app_lib::commands::retry_message(state_->session(), state_->open_identity(), chat,
                                          message_id);
}

Text LocalClient::delete_message(const std::string& message_id) {
  auto removed =
      TRY(app_lib::delete_message(state_->session(), state_->open_identity(), message_id));
  // A deletion that succeeded with nothing to report gives an empty text, which keeps it apart
  // from an error.
  return removed.value_or("");
}

Done LocalClient::accept_contact(const std::string& contact_id) {
  return app_lib::accept_contact(*state_, contact_id);
}

Done LocalClient::decline_contact(const std::string& contact_id) {
  return app_lib::decline_contact(*state_, contact_id);
}

// True means only that the sync was asked for; its answer is a "sync" event whose chat id is
// "all".
bool LocalClient::sync_all() { return app_lib::sync_all(app_).has_value(); }

std::vector<std::string> LocalClient::chat_ids() {
  std::vector<std::string> ids;
  if (auto listed = app_lib::list_chats(app_))
    for (const auto& thread : *listed) ids.push_back(thread.chat_id);
  return ids;
}

base::Result<std::vector<app_lib::ChatMessage>, std::string> LocalClient::messages(
    const std::string& chat) {
  return app_lib::list_messages(app_, chat, std::nullopt, std::nullopt);
}

// The match is by mailbox alone, so the thread of a contact already accepted counts too. A locked
// profile or an unreadable list gives the same answer as no request, and callers that poll just
// look again.
std::optional<Request> LocalClient::request_from(const std::string& mailbox) {
  auto backend = state_->lock();
  if (!backend->db) return std::nullopt;
  auto threads = messenger_store::list_chat_threads(store_of(*backend->db));
  if (!threads) return std::nullopt;
  for (auto& thread : *threads)
    if (messenger_store::get_text(store_of(*backend->db), messenger_store::contact_mailbox_key(
                                                              thread.contact_id)) == mailbox)
      return Request{thread.contact_id, thread.chat_id};
  return std::nullopt;
}

Done LocalClient::move_to_relay(const std::string& base) {
  return app_lib::set_relay_settings(state_, base, false, "", false);
}

// `members` is a single text of chat ids joined by ", ", as `Conversation::group` builds it.
Text LocalClient::create_group(const std::string& name, const std::string& members) {
  return app_lib::create_group(*state_, name, members);
}

// A list that can't be read counts as no invites.
size_t LocalClient::group_invites() {
  auto invites = app_lib::list_group_invites(app_);
  return invites ? invites->size() : 0;
}

Done LocalClient::accept_group_invite(const std::string& group_id) {
  return app_lib::accept_group_invite(*state_, group_id);
}

Done LocalClient::group_send(const std::string& group_id, const std::string& text) {
  return app_lib::group_send(state_->session(), state_->open_identity(), group_id, text);
}

Done LocalClient::group_send_file(const std::string& group_id, const std::string& path) {
  state_->picked_files().remember(app_lib::PickedFiles::Dialog::Open, path);
  return app_lib::group_send_file(*state_, group_id, path);
}

bool LocalClient::group_sync() { return app_lib::group_sync(app_).has_value(); }

// Each pair is a message id and the mailbox its copy is for. An empty set can also mean a locked
// profile or a failed read.
std::set<std::pair<std::string, std::string>> LocalClient::held_group_copies(
    const std::string& group_id) {
  std::set<std::pair<std::string, std::string>> held;
  auto backend = state_->lock();
  if (!backend->db) return held;
  if (auto copies = messenger_app::groups::held_copies(store_of(*backend->db), group_id))
    for (const auto& copy : *copies) held.emplace(copy.message_id, copy.mailbox);
  return held;
}

// Refreshes twice under one lock and with one loaded record, so the traffic of a repeat can be
// compared with that of the first refresh. A refresh that fails gives the outcome "stopped"; only
// a locked profile or a refused configuration makes the whole call fail.
base::Result<LocalClient::ListRefreshes, std::string> LocalClient::refresh_relay_list(
    const std::string& registry_base, const std::string& root_hex) {
  auto backend = state_->lock();
  if (!backend->db) return base::fail(std::string("the profile is locked"));
  messenger_app::face::Profile& db = *backend->db;
  TRY(app_lib::lan::configure(backend->face(), db, registry_base, root_hex, "", "testnet"));
  const app_lib::lan::LanConfig record = app_lib::lan::load_cfg(backend->face(), db);
  ListRefreshes out;
  auto refresh = [&](app_lib::lan::RefreshTraffic& traffic) {
    auto outcome = app_lib::lan::refresh_relay_list_with(
        backend->face(), app_lib::lan::settle_bootstrap_file(backend->face(), db, record), db,
        record, backend->onion_proxy(), {}, {}, &traffic);
    return outcome ? std::string(messenger_app::face::debug_name(*outcome))
                   : std::string("stopped");
  };
  out.first_outcome = refresh(out.first);
  out.again_outcome = refresh(out.again);
  return out;
}

}  // namespace rehearsal
