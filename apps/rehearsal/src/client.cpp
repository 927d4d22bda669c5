#include "rehearsal/client.h"

#include <thread>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/conversations/mail_sync.h"
#include "app_lib/network/relay_settings.h"
#include "app_lib/unlock.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_vault/seed.h"

namespace rehearsal {
namespace {

using namespace std::chrono_literals;
using app_lib::WorkerEvent;
using Clock = std::chrono::steady_clock;

base::Result<void, std::string> make_profile(
    const ClientSetting& setting, messenger_app::vaultflow::keystore::Keystore& keystore) {
  const auto inputs = app_lib::descriptor_inputs_for(setting.onion_proxy ? "max" : "open", 1);
  auto made = messenger_app::vaultflow::init_profile_full(
      keystore, setting.dir, std::nullopt, messenger_vault::container::Network::Devnet,
      messenger_vault::seed::IdentitySeed::generate(), inputs);
  if (!made) return base::fail(messenger_app::vaultflow::display(made.error()));
  if (auto stored = messenger_app::swarm_routing::store_chain_swarm(made->db, setting.swarm);
      !stored)
    return base::fail("the chain's swarm not stored: " +
                      messenger_app::messaging::debug(stored.error()));
  return base::ok();
}

}  // namespace

Client::Client(size_t index, std::shared_ptr<app_lib::AppState> state)
    : index_(index), state_(std::move(state)) {
  app_.manage(state_);
}

Client::~Client() {
  if (state_) app_lib::lock(*state_);
}

base::Result<std::unique_ptr<Client>, std::string> Client::open(
    const ClientSetting& setting, messenger_app::vaultflow::keystore::Keystore& keystore,
    app_lib::SessionServices& services, Clock::time_point deadline) {
  const std::string who = "client " + std::to_string(setting.index);
  if (auto made = make_profile(setting, keystore); !made)
    return base::fail(who + ": profile not made: " + made.error());
  auto state = std::make_shared<app_lib::AppState>(
      setting.dir, setting.dir, std::vector<std::filesystem::path>{}, keystore, services);
  std::unique_ptr<Client> client(new Client(setting.index, std::move(state)));
  if (setting.onion_proxy) {
    client->onion_ = true;
    client->state_->lock()->arti.emplace(*setting.onion_proxy, [] {});
  }
  if (auto unlocked = app_lib::unlock(client->app_, std::nullopt); !unlocked)
    return base::fail(who + ": unlock: " + unlocked.error());
  client->mailbox_ = client->state_->lock()->my_mailbox();
  if (client->mailbox_.empty()) return base::fail(who + ": no mailbox after unlock");
  // The first publication may come before the relay list does; it is asked for again.
  std::string last = "no answer";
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

void Client::poll() {
  auto polled = app_lib::poll_events(app_);
  if (!polled) return;
  for (WorkerEvent& event : *polled) events_.push_back(std::move(event));
}

std::optional<WorkerEvent> Client::wait_for(const std::function<bool(const WorkerEvent&)>& wanted,
                                            Clock::time_point deadline) {
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (!wanted(*it)) continue;
      WorkerEvent found = std::move(*it);
      events_.erase(it);
      return found;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
    poll();
  }
}

std::optional<WorkerEvent> Client::wait_for(std::string_view kind, std::string_view chat_id,
                                            Clock::time_point deadline) {
  return wait_for(
      [&](const WorkerEvent& e) {
        return e.kind == kind && (chat_id.empty() || e.chat_id == chat_id);
      },
      deadline);
}

base::Result<void, std::string> Client::move_to_relay(const std::string& base) {
  return app_lib::set_relay_settings(state_, base, false, "", false);
}

std::vector<WorkerEvent> Client::take_events() {
  poll();
  return std::exchange(events_, {});
}

}  // namespace rehearsal
