/*
 * Shows the profile's relay, proxy and gateway settings and changes them without disturbing
 * network work in progress. A relay change is checked, then offered to the NetworkActivity gate,
 * which either lets it be saved at once or keeps it queued; the first one queued starts a thread
 * that waits for idle, saves, and records the outcome for the view. A save on either way is
 * followed by publishing the mailbox. Gateway changes do not pass the gate and are written
 * directly. The AppState lock is not held while waiting for idle, since running operations may
 * need it to finish.
 */
#include "app_lib/network/relay_settings.h"

#include <utility>

#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "app_lib/network_settings/relay_address.h"
#include "app_lib/page_refusal.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/relays.h"

namespace app_lib {
namespace {

// The trimmed gateway address when it is empty (none) or an http(s) URL with a host, cleartext
// only to the local machine or an onion service: the page may not point the chain client at a
// script, a file or a plain-text host on the network.
base::Result<std::string, std::string> checked_gateway_url(messenger_app::face::Relays& relays,
                                                           std::string_view text) {
  std::string address(base::trim(text));
  if (address.empty()) return address;
  // Without "://" the whole text becomes the scheme, so a bare "https" would count as secure; the
  // separate search for the separator below refuses it.
  std::string scheme = base::ascii_lower(std::string_view(address).substr(0, address.find("://")));
  const bool secure = scheme == "https";
  const messenger_app::face::BaseAddress base = relays.base_address(address);
  const bool allowed = address.find("://") != std::string::npos && (secure || scheme == "http") &&
                       base.host.has_value() && (secure || base.loopback || base.onion);
  if (!allowed) return base::fail(std::string(kGatewayAddressRefused));
  return address;
}

namespace face = messenger_app::face;
using messenger_app::face::NetworkActivity;

// The network labels this build accepts, for the refusal text.
constexpr std::string_view kAcceptedNetworks = "testnet";

// A saved relay gets the own mailbox and its prekey bundle as an unlock publishes them: a
// profile that had no relay until now is otherwise unreachable (and its first message
// unanswerable) until the next unlock. The worker takes its own lease once the change is done.
void publish_on_new_relay(Backend& backend) {
  backend.unlock_steps.ensure_and_publish_mailbox(backend);
}

}  // namespace

base::Result<RelaySettingsView, std::string> relay_settings(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;

  PersistedSettings stored = persisted_settings_or_default(backend->face(), db);
  face::Registration& registration = backend->face().registration();
  face::GatewayConfig gateway = registration.load_gateway(db);
  auto [slot, active] = registration.active_gateway_status(db);

  RelaySettingsView view;
  view.relay_url = backend->face().relays().relay_base(stored.relay_url.value_or(""));
  view.personal_relay_invite_needs_renewal =
      backend->face().relays().personal_relay_invite_needs_renewal(db);
  view.use_proxy = stored.use_proxy;
  view.proxy_required = stored.proxy_required;
  view.socks5_url = stored.socks5_url.value_or("");
  view.gateway_set = !gateway.url.empty();
  // Reported for the gateway in use, or for the configured one when none is active. It has to come
  // before the moves below, which take the text out of `gateway.url` and `active`.
  view.gateway_pin = backend->face().first_contact().gateway_pin_report(
      base::blank(active) ? gateway.url : active);
  view.gateway_url = std::move(gateway.url);
  view.gateway_backup_url = std::move(gateway.backup_url);
  view.active_gateway_slot = std::move(slot);
  view.active_gateway_url = std::move(active);

  auto queued = backend->network_activity->queued_view();
  // A change waiting for another profile is not shown. The outcome below has no such filter, so
  // kChangeForAnotherIdentity can reach the page after the identity has switched.
  if (queued.queued && same_profile_dir(queued.queued->profile_dir, backend->profile_dir)) {
    view.pending_change =
        PendingRelayChange{queued.queued->relay_address, queued.queued->use_proxy,
                           queued.queued->socks5_address, queued.queued->proxy_required};
  }
  view.change_failure = std::move(queued.outcome);
  view.untold_contacts =
      backend->face().texts().contacts_not_told_of_moves(db, backend->my_mailbox()).size();
  return view;
}

bool start_in_background(std::function<void(std::stop_token)> body) {
  return start_background_task(std::move(body));
}

base::Result<void, std::string> set_relay_settings(const std::shared_ptr<AppState>& state,
                                                   std::string_view relay_url, bool use_proxy,
                                                   std::string_view socks5_url, bool proxy_required,
                                                   const BackgroundStarter& start,
                                                   std::chrono::milliseconds limit) {
  // A shared copy, because it is still used after the lock on the backend is gone.
  std::shared_ptr<NetworkActivity> gate;
  {
    auto backend = state->lock();
    if (!backend->db) return base::fail(std::string("locked"));
    // Only the verdict is used; the text goes on as typed. Checking before admission keeps a
    // refused address out of the queue.
    TRY(checked_relay_url(backend->face().relays(), relay_url));
    auto admission = backend->network_activity->admit_change(
        {.relay_address = std::string(relay_url),
         .socks5_address = std::string(base::trim(socks5_url)),
         .profile_dir = backend->profile_dir.string(),
         .use_proxy = use_proxy,
         .proxy_required = proxy_required});
    if (admission.apply_now) {
      // Saved under the change guard, so no network operation starts before it is written.
      TRY(save_relay_settings(backend->face(), *backend->db, relay_url, use_proxy, socks5_url,
                              proxy_required));
      publish_on_new_relay(*backend);
      return base::ok();
    }
    if (!admission.first_notice) return base::ok();  // the waiting thread takes this one
    gate = backend->network_activity;
  }
  // Called with the lock released, since the new thread begins by taking it. The lambda holds a
  // share of the state, which therefore outlives the thread's work.
  if (!start([state, limit](std::stop_token stop) {
        run_queued_relay_changes(*state, limit, std::move(stop));
      })) {
    gate->drop_queued(std::string(kChangeThreadNotStarted));
    return base::fail(std::string(kChangeThreadNotStarted));
  }
  return base::ok();
}

void run_queued_relay_changes(AppState& state, std::chrono::milliseconds limit,
                              std::stop_token stop) {
  // The lock lasts for this statement only; waiting below while holding it would block the very
  // operations that must end first.
  std::shared_ptr<NetworkActivity> gate = state.lock()->network_activity;
  for (;;) {
    auto taken = gate->take_queued_when_idle(limit, stop);
    if (!taken) return;
    // Refers into `taken`, so it must not be used after the reset below.
    const messenger_app::face::QueuedNetworkChange& change = taken->second;
    std::optional<std::string> outcome;
    {
      auto backend = state.lock();
      // Checked again because the profile may have been locked or switched since the change was
      // queued. A change queued for one profile while another is open once the network falls idle
      // saves nothing and records kChangeForAnotherIdentity.
      if (!backend->db) {
        outcome = std::string(kChangeWhileLocked);
      } else if (!same_profile_dir(change.profile_dir, backend->profile_dir)) {
        outcome = std::string(kChangeForAnotherIdentity);
      } else if (auto saved = save_relay_settings(backend->face(), *backend->db,
                                                  change.relay_address, change.use_proxy,
                                                  change.socks5_address, change.proxy_required);
                 !saved) {
        outcome = std::move(saved).error();
      } else {
        publish_on_new_relay(*backend);
      }
    }
    // The outcome is recorded while the change guard is still held. When `more` is true the loop
    // has to go on, because set_relay_settings starts no thread for a change that is not the first
    // notice. Each round gets the full `limit` again.
    bool more = gate->finish_queued(std::move(outcome));
    taken.reset();  // the change guard: leases are handed out again
    if (!more) return;
  }
}

base::Result<void, std::string> set_gateway(AppState& state, std::string_view url,
                                            std::string_view network,
                                            const std::optional<std::string>& backup) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  face::Registration& registration = backend->face().registration();
  // Edits go into a loaded copy that is saved once at the end, so members not given keep their
  // stored value. With an empty `url` and no `backup`, the primary is cleared and the stored
  // backup stays; an empty `backup` clears that one too.
  face::GatewayConfig config = registration.load_gateway(*backend->db);
  config.url = TRY(checked_gateway_url(backend->face().relays(), url));
  if (backup) config.backup_url = TRY(checked_gateway_url(backend->face().relays(), *backup));
  std::string_view label = base::trim(network);
  if (!label.empty()) {
    // network_accepted decides; kAcceptedNetworks only words the refusal, so the two have to be
    // kept in step.
    if (!backend->face().network().network_accepted(label)) {
      return base::fail("сеть «" + std::string(label) + "» отключена в этой сборке (разрешено: " +
                        std::string(kAcceptedNetworks) + ")");
    }
    config.network = std::string(label);
  }
  return worded(registration.save_gateway_by_human(*backend->db, config));
}

}  // namespace app_lib
