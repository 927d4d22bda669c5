#include "messenger_app/transports/transport_select.h"

#include "base/overloaded.h"
#include "messenger_app/swarm_routing/relay_clients.h"

namespace messenger_app::transport_select {

namespace ladder = messenger_registration::transport_ladder;
using messenger_relay_client::TransportConfig;

std::string_view transport_label(const Transport& transport) {
  return std::visit(base::Overloaded{
                        [](const ladder::Direct&) { return std::string_view("direct"); },
                        [](const ladder::Vpn&) { return std::string_view("vpn"); },
                        [](const ladder::Bridge& bridge) {
                          return std::string_view(ladder::is_obfs4(bridge.line) ? "obfs4"
                                                                                : "bridge");
                        },
                    },
                    transport);
}

std::optional<TransportConfig> transport_config_for(const Transport& transport,
                                                    const std::optional<std::string>& bridge_socks,
                                                    bool ghost) {
  return std::visit(base::Overloaded{
                        [&](const ladder::Direct&) -> std::optional<TransportConfig> {
                          if (ghost) return std::nullopt;
                          return TransportConfig::direct();
                        },
                        [](const ladder::Vpn&) -> std::optional<TransportConfig> {
                          return TransportConfig::direct();
                        },
                        [&](const ladder::Bridge&) -> std::optional<TransportConfig> {
                          if (!bridge_socks || bridge_socks->empty()) return std::nullopt;
                          return TransportConfig::socks5(*bridge_socks, true);
                        },
                    },
                    transport);
}

bool transport_reachable(std::string_view base, const TransportConfig& config,
                         std::stop_token stop) {
  auto client = swarm_routing::relay_client(base, config);
  return client && client->relay_info(std::move(stop)).has_value();
}

std::optional<Transport> select_transport_with(
    std::span<const Transport> ladder, const std::function<bool(const Transport&)>& probe) {
  for (const Transport& rung : ladder)
    if (probe(rung)) return rung;
  return std::nullopt;
}

}  // namespace messenger_app::transport_select
