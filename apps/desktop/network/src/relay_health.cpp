/*
 * Reports on the active identity's relay and its onion route in two stages: what the request needs
 * is copied out under the AppState lock, then the request runs with the lock released, both under
 * one network lease. For the relay, the probe fills the answer and a second short lock updates the
 * cached attachment limit. For the onion route, the hops come from the swarm read under the lock,
 * while the attempt to build a route decides `active`.
 */
#include "app_lib/network/relay_health.h"

#include <array>
#include <optional>
#include <tuple>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "messenger_app/face/network.h"

namespace app_lib {
namespace {

std::string pin_refusal_name(messenger_app::face::TlsPinRefusal refusal) {
  static constexpr std::array<std::string_view, 4> kNames = {"NoPin", "NotHttps", "PinMismatch",
                                                             "PinUnproven"};
  // The enumerator's value is the index, so the names must stay in TlsPinRefusal's order and a new
  // enumerator needs a name here.
  return std::string(kNames[size_t(refusal)]);
}

// The attachment size the voice sender may use under the relay's announced limit, when it
// announced one.
std::optional<uint64_t> usable_limit(const messenger_app::face::RelayProbe& seen) {
  // 0 counts as nothing announced. With the allowance of 16, a limit of 1000 leaves 984, while 10
  // or 16 leaves 0 instead of wrapping round in unsigned arithmetic.
  if (seen.max_attachment_bytes == 0) return std::nullopt;
  return seen.max_attachment_bytes > kAttachmentLimitAllowance
             ? seen.max_attachment_bytes - kAttachmentLimitAllowance
             : 0;
}

}  // namespace

std::pair<bool, std::string> send_path_report(
    const std::optional<messenger_app::face::SendPath>& path) {
  if (!path) return {false, "locked"};
  return {path->can_send, std::string(path->name())};
}

base::Result<RelayHealth, std::string> relay_health(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  RelayTarget target;
  std::optional<messenger_app::face::SendPath> path;
  messenger_app::face::Relays* relays = nullptr;
  {
    auto backend = state.lock();
    relays = &backend->face().relays();
    target = backend->relay_target();
    std::string mailbox = backend->my_mailbox();
    if (backend->db) path = relays->send_path(*backend->db, mailbox, target.transport.use_proxy);
  }
  RelayHealth health;
  std::tie(health.send_ready, health.send_path) = send_path_report(path);
  // With no relay there is nothing to probe: the send path is already filled in and the cached
  // limit stays as it was.
  if (target.relay.empty()) return health;

  const messenger_app::face::RelayProbe seen = relays->probe_relay(target.relay, target.transport);
  health.online = seen.online;
  health.url = target.relay;
  health.blobs = seen.blobs;
  health.official = seen.official;
  if (seen.tls_pin) health.tls_pin = pin_refusal_name(*seen.tls_pin);
  {
    auto backend = state.lock();
    // Cleared first, so that a probe announcing no limit does not leave an older one, perhaps
    // another relay's, in force.
    backend->attachment_limit_cache.reset();
    if (auto limit = usable_limit(seen))
      backend->attachment_limit_cache.emplace(target.relay, *limit);
  }
  return health;
}

base::Result<OnionRouteView, std::string> onion_route(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  RelayTarget target;
  std::vector<std::string> bases;
  OnionRouteView view;
  messenger_app::face::Network* network = nullptr;
  {
    auto backend = state.lock();
    network = &backend->face().network();
    messenger_app::face::Relays& relays = backend->face().relays();
    if (!backend->db) return base::fail(std::string("locked"));
    std::string mailbox = backend->my_mailbox();
    target = backend->relay_target();
    bool via_proxy = target.transport.use_proxy;
    // A failed lookup is treated as an empty list of bases, not as an error of the command.
    bases =
        relays.swarm_bases(*backend->db, mailbox, via_proxy).value_or(std::vector<std::string>{});
    for (auto& [label, host] : relays.swarm_labeled(*backend->db, mailbox, via_proxy))
      view.hops.push_back({std::move(host), std::move(label)});
    view.onion_mandatory = backend->privacy_room();
  }
  view.active =
      network->onion_route(bases, target.transport, target.transport.use_proxy).has_value();
  return view;
}

}  // namespace app_lib
