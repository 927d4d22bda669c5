// The core's own network: each operation over the transports, the onion routes and the relay
// wizard, the wizard's errors in its own words.
#include <utility>

#include "families.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/relay_wizard/relay_binding.h"
#include "messenger_app/relay_wizard/service_key.h"
#include "messenger_app/transports/transport_select.h"
#include "messenger_app/transports/vpn.h"

namespace messenger_app::face {
namespace {

Error network_refusal(std::string text) { return {NetworkError::Refused, std::move(text)}; }

ServiceKey service_key_of(relay_wizard::ServiceKeyTopUp top_up) {
  return {.address = std::move(top_up.address), .key_hash = std::move(top_up.key_hash)};
}

class CoreNetwork final : public Network {
 public:
  bool vpn_configured() override { return vpn::vpn_configured(); }
  std::string_view transport_label(const Transport& rung) override {
    return transport_select::transport_label(rung);
  }
  bool transport_reachable(std::string_view base,
                           const messenger_relay_client::TransportConfig& transport) override {
    return transport_select::transport_reachable(base, transport);
  }
  std::optional<Transport> first_reaching(std::span<const Transport> ladder, std::string_view base,
                                          const std::optional<std::string>& bridge_socks,
                                          bool ghost) override {
    return transport_select::select_transport_with(ladder, [&](const Transport& rung) {
      auto config = transport_select::transport_config_for(rung, bridge_socks, ghost);
      return config && transport_select::transport_reachable(base, *config);
    });
  }

  std::optional<OnionHops> onion_route(std::span<const std::string> bases,
                                       const messenger_relay_client::TransportConfig& transport,
                                       bool allow_onion) override {
    return messaging::build_onion_route(bases, transport, allow_onion);
  }

  std::optional<SavedBinding> saved_binding(Profile& profile) override {
    return relay_wizard::saved_binding(db_of(profile));
  }
  base::Result<SavedBinding, Error> bind_relay_code(Profile& profile,
                                                    std::string_view code) override {
    auto bound = relay_wizard::bind_relay_code(db_of(profile), code);
    if (!bound) return base::fail(network_refusal(display(bound.error())));
    return std::move(bound).value();
  }
  std::optional<ServiceKey> saved_service_key(Profile& profile,
                                              std::string_view network_label) override {
    auto saved = relay_wizard::saved_service_key(db_of(profile), network_label);
    if (!saved) return std::nullopt;
    return service_key_of(std::move(*saved));
  }
  base::Result<ServiceKey, Error> bind_service_address(Profile& profile, std::string_view address,
                                                       std::string_view network_label) override {
    auto bound = relay_wizard::bind_service_address(db_of(profile), address, network_label);
    if (!bound) return base::fail(network_refusal(std::move(bound.error())));
    return service_key_of(std::move(*bound));
  }
  RelayParams stake_terms(const messenger_gateway_client::NetworkParams& params) override {
    return RelayParams::from_network_params(params);
  }
  std::string stake_note(const messenger_gateway_client::NetworkParams& params) override {
    return relay_wizard::relay_stake_note(params);
  }
  std::optional<OnchainRelay> find_own_relay(const messenger_gateway_client::RelayList& list,
                                             std::string_view payout_address) override {
    return relay_wizard::find_my_relay(list, payout_address);
  }
  base::Result<StakePrepare, Error> stake_preview(
      base::ByteView seed, std::string_view payout_address, std::string_view network_label,
      std::span<const std::string> gateways,
      const messenger_relay_client::TransportConfig& transport) override {
    auto prepared = relay_wizard::relay_stake_prepare_failover(seed, payout_address, network_label,
                                                               gateways, transport);
    if (!prepared) return base::fail(network_refusal(display(prepared.error())));
    return std::move(prepared).value();
  }
};

}  // namespace

Network& core_network() {
  static CoreNetwork family;
  return family;
}

}  // namespace messenger_app::face
