#include "app_lib/network/transport_commands.h"

#include <cstdlib>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "base/utf8.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/relays.h"

namespace app_lib {
namespace {

const TransportRow kOnionOnlyRow{"socks5", "Только Onion (SOCKS5/Tor)"};

TransportRow row_of(const messenger_app::face::TransportRung& rung) {
  using Kind = messenger_app::face::TransportRung::Kind;
  switch (rung.kind) {
    case Kind::Vpn:
      return {rung.label, "VPN (WireGuard)"};
    case Kind::Bridge:
      return {rung.label, rung.obfs4 ? "obfs4-мост" : "мост (PT)"};
    case Kind::Direct:
      break;
  }
  return {rung.label, "Прямой (clearnet)"};
}

bool proxied(const RelayTarget& target) {
  return target.transport.use_proxy || target.transport.proxy_required;
}

// TAVRIN_PT_SOCKS, untrimmed; nothing when unset, empty or not UTF-8.
std::optional<std::string> bridge_client_address() {
  const char* value = std::getenv("TAVRIN_PT_SOCKS");
  if (!value || !*value || !base::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

base::Result<TransportOptions, std::string> transport_options(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  std::vector<std::string> bridges = backend->face().relays().relay_list_bridges(*backend->db);
  bool ghost = backend->privacy_room();
  RelayTarget target = backend->relay_target();
  if (!ghost && proxied(target)) return TransportOptions{false, {kOnionOnlyRow}};

  messenger_app::face::Network& network = backend->face().network();
  TransportOptions options{.ghost = ghost};
  for (const auto& rung : network.transport_ladder(bridges, network.vpn_configured(), ghost))
    options.ladder.push_back(row_of(rung));
  return options;
}

base::Result<ActiveTransport, std::string> active_transport(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  RelayTarget target;
  std::vector<std::string> swarm;
  std::vector<std::string> bridges;
  bool ghost = false;
  bool vpn = false;
  std::optional<std::string> bridge_client;
  messenger_app::face::Network* network = nullptr;
  {
    auto backend = state.lock();
    network = &backend->face().network();
    if (!backend->db) return base::fail(std::string("locked"));
    std::string mailbox = backend->my_mailbox();
    target = backend->relay_target();
    messenger_app::face::Relays& relays = backend->face().relays();
    swarm = relays.swarm_bases(*backend->db, mailbox, target.transport.use_proxy)
                .value_or(std::vector<std::string>{});
    bridges = relays.relay_list_bridges(*backend->db);
    ghost = backend->privacy_room();
    vpn = network->vpn_configured();
    bridge_client = bridge_client_address();
  }

  std::string relay = swarm.empty() ? target.relay : swarm.front();
  if (base::blank(relay)) return ActiveTransport{.reason = std::string(kNoRelayToProbe)};

  if (!ghost && proxied(target)) {
    bool reached = network->transport_reachable(relay, target.transport);
    return ActiveTransport{.active = reached,
                           .ghost = false,
                           .kind = "socks5",
                           .reason = std::string(reached ? "" : kChosenProxyDown)};
  }

  auto rungs = network->transport_ladder(bridges, vpn, ghost);
  if (auto chosen = network->first_reaching(rungs, relay, bridge_client, ghost))
    return ActiveTransport{.active = true, .ghost = ghost, .kind = chosen->label};
  return ActiveTransport{.ghost = ghost,
                         .reason = std::string(ghost ? kNoSafeTransport : kNetworkUnreachable)};
}

}  // namespace app_lib
