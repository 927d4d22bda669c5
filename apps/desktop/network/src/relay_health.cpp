#include "app_lib/network/relay_health.h"

#include <array>
#include <tuple>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "messenger_app/face/network.h"

namespace app_lib {
namespace {

std::string pin_refusal_name(const messenger_relay_client::RelayTlsPinRefused& refusal) {
  static constexpr std::array<std::string_view, 4> kNames = {"NoPin", "NotHttps", "PinMismatch",
                                                             "PinUnproven"};
  return std::string(kNames[refusal.index()]);
}

// What one information request of the relay told; the limit when it announced one.
struct Probe {
  bool online = false;
  bool blobs = false;
  bool official = false;
  std::optional<std::string> tls_pin;
  std::optional<uint64_t> limit;
};

Probe probe(messenger_app::face::Relays& relays, const RelayTarget& target) {
  Probe seen;
  auto client = relays.relay_client(target.url, target.transport);
  if (!client) {
    if (const auto* pin =
            std::get_if<messenger_relay_client::RelayTlsPinRefused>(&client.error().reason))
      seen.tls_pin = pin_refusal_name(*pin);
    return seen;
  }
  auto info = client->relay_info();
  if (!info) {
    if (auto refusal = client->tls_pin_refusal()) seen.tls_pin = pin_refusal_name(*refusal);
    return seen;
  }
  seen.online = true;
  seen.blobs = info->blobs;
  seen.official = info->official;
  if (info->max_attachment_bytes != 0)
    seen.limit = info->max_attachment_bytes > kAttachmentLimitAllowance
                     ? info->max_attachment_bytes - kAttachmentLimitAllowance
                     : 0;
  return seen;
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
  if (target.url.empty()) return health;

  Probe seen = probe(*relays, target);
  health.online = seen.online;
  health.url = target.url;
  health.blobs = seen.blobs;
  health.official = seen.official;
  health.tls_pin = std::move(seen.tls_pin);
  {
    auto backend = state.lock();
    backend->attachment_limit_cache.reset();
    if (seen.limit) backend->attachment_limit_cache.emplace(target.url, *seen.limit);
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
