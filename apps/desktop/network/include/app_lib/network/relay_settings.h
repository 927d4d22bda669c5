// The relay settings commands of the active identity: the view of its relay, proxy and chain
// gateway settings with any change still waiting; a change, applied at once while the network
// is idle or queued behind the running network operations (`NetworkActivity`) and applied by a
// background thread as soon as they end, within 1200 s, or dropped; and the chain gateway set
// by hand. The commands run on the thread that delivers page calls and hold the AppState lock
// for their whole run; the background thread takes it only to apply a change.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/first_contact.h"

namespace app_lib {

class AppState;

inline constexpr std::chrono::milliseconds kQueuedChangeLimit = std::chrono::seconds(1200);

inline constexpr std::string_view kChangeWhileLocked =
    "профиль заперт: смена сети не применена; повторите после входа";
inline constexpr std::string_view kChangeForAnotherIdentity =
    "активная личность сменилась: смена сети не применена; повторите её для этой личности";
inline constexpr std::string_view kChangeThreadNotStarted =
    "смена сети не применена: не удалось запустить фоновую задачу; повторите сохранение";

// A queued change as the view shows it.
struct PendingRelayChange {
  static constexpr std::string_view kJsonName = "PendingRelayChange";
  std::string relay_url;  // as the user gave it
  bool use_proxy = false;
  std::string socks5_url;
  bool proxy_required = false;

  template <class V>
  void fields(V& v) {
    v("relay_url", relay_url);
    v("use_proxy", use_proxy);
    v("socks5_url", socks5_url);
    v("proxy_required", proxy_required);
  }
  bool operator==(const PendingRelayChange&) const = default;
};

// The answer of relay_settings.
struct RelaySettingsView {
  static constexpr std::string_view kJsonName = "RelaySettings";
  std::string relay_url;
  bool personal_relay_invite_needs_renewal = false;
  bool use_proxy = false;
  bool proxy_required = false;
  std::string socks5_url;
  std::string gateway_url;
  std::string gateway_backup_url;
  bool gateway_set = false;
  std::string active_gateway_slot;  // "primary", "backup", "other" or "none"
  std::string active_gateway_url;
  messenger_app::face::GatewayPinReport gateway_pin;
  std::optional<PendingRelayChange> pending_change;  // only one asked for this identity
  std::optional<std::string> change_failure;         // the last queued change's outcome
  // Contacts that will not hear of a change of the relay by themselves (the page warns before
  // a change is saved); 0 where the relay is not part of how contacts reach this identity.
  uint64_t untold_contacts = 0;

  template <class V>
  void fields(V& v) {
    v("relay_url", relay_url);
    v("personal_relay_invite_needs_renewal", personal_relay_invite_needs_renewal);
    v("use_proxy", use_proxy);
    v("proxy_required", proxy_required);
    v("socks5_url", socks5_url);
    v("gateway_url", gateway_url);
    v("gateway_backup_url", gateway_backup_url);
    v("gateway_set", gateway_set);
    v("active_gateway_slot", active_gateway_slot);
    v("active_gateway_url", active_gateway_url);
    v("gateway_pin", gateway_pin);
    v("pending_change", pending_change);
    v("change_failure", change_failure);
    v("untold_contacts", untold_contacts);
  }
  bool operator==(const RelaySettingsView&) const = default;
};

// "locked" while the profile is locked.
base::Result<RelaySettingsView, std::string> relay_settings(AppState& state);

// Starts `body` on a thread of its own with a stop of its own; false when it cannot start.
// start_in_background makes it a background task, which the quit stops and waits for.
using BackgroundStarter = std::function<bool(std::function<void(std::stop_token)> body)>;
bool start_in_background(std::function<void(std::stop_token)> body);

// Null once the change is stored or queued. A stored change (at once or by the background
// thread) publishes the own mailbox on the relay now configured, as an unlock does. Refused
// ("locked", the address rules' text, a store failure) before anything is queued. The first change
// queued in a burst starts the background thread after the lock is released; one that cannot start
// drops the change with kChangeThreadNotStarted, so the gate does not stay shut.
base::Result<void, std::string> set_relay_settings(
    const std::shared_ptr<AppState>& state, std::string_view relay_url, bool use_proxy,
    std::string_view socks5_url, bool proxy_required,
    const BackgroundStarter& start = &start_in_background,
    std::chrono::milliseconds limit = kQueuedChangeLimit);

// The background thread's body: applies the queued changes one after the other as the network
// falls idle, each within `limit`, recording each outcome in the gate; once `stop` is raised it
// drops what waits and ends.
void run_queued_relay_changes(AppState& state, std::chrono::milliseconds limit = kQueuedChangeLimit,
                              std::stop_token stop = {});

// A gateway address that is not an http(s) URL with a host, or cleartext http to a host that
// is neither the local machine nor an onion service.
inline constexpr std::string_view kGatewayAddressRefused =
    "адрес шлюза: только https:// (http лишь для локального шлюза или .onion)";

// The chain gateway by hand: the primary (trimmed, empty clears), the backup when given (the
// same), each refused with kGatewayAddressRefused unless empty or an allowed address; the
// network label when not blank and accepted by this build. Nothing is stored on a refusal. No
// lease is taken.
base::Result<void, std::string> set_gateway(AppState& state, std::string_view url,
                                            std::string_view network,
                                            const std::optional<std::string>& backup);

}  // namespace app_lib
