// The core's own registration and TavID (the profile's chain gateways and the chain reads that ask
// them, the lookups of another account's registration and of a TavID name, the developer's
// simulated registration): each operation is the core's function of the same name; the jobs
// posted to a running worker go to the core's worker behind the handle.
#include "families.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/registration_card.h"

namespace messenger_app::face {

// The face's words are the core's own.
static_assert(kNoGatewayConfigured == registration::kNoGatewayConfigured);
static_assert(kNoRegistrationForWallet == registration::kNoRegistrationForWallet);
static_assert(kNoActiveRegistrationForWallet == registration::kNoActiveRegistrationForWallet);

namespace {

namespace gw = messenger_gateway_client;
using messenger_relay_client::TransportConfig;
using messenger_store::EncryptedDb;

class CoreRegistration final : public Registration {
 public:
  GatewayConfig load_gateway(Profile& profile) override {
    return registration::load_gateway(db_of(profile));
  }
  base::Result<void, std::string> save_gateway(Profile& profile,
                                               const GatewayConfig& config) override {
    return registration::save_gateway(db_of(profile), config);
  }
  base::Result<void, std::string> save_gateway_by_human(Profile& profile,
                                                        const GatewayConfig& config) override {
    return registration::save_gateway_by_human(db_of(profile), config);
  }
  std::vector<std::string> gateway_targets(Profile& profile) override {
    return registration::gateway_targets_from_db(db_of(profile));
  }
  void note_active_gateway(Profile& profile, std::string_view base) override {
    registration::note_active_gateway(db_of(profile), base);
  }
  std::pair<std::string, std::string> active_gateway_status(Profile& profile) override {
    return registration::active_gateway_status(db_of(profile));
  }

  GatewaySeeding seed_gateways_from_bootstrap(
      Profile& profile,
      std::span<const messenger_registration::bootstrap::BootstrapGateway> gateways) override {
    return registration::seed_gateways_from_bootstrap(db_of(profile), gateways);
  }
  GatewaySeeding seed_gateways(Profile& profile, std::string primary, std::string backup) override {
    return registration::seed_gateways(db_of(profile), std::move(primary), std::move(backup));
  }

  base::Result<std::pair<gw::NetworkParams, std::string>, std::string> network_params_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop) override {
    return registration::network_params_failover(targets, transport, stop);
  }
  base::Result<std::pair<gw::RelayList, std::string>, std::string> network_relays_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop) override {
    return registration::network_relays_failover(targets, transport, stop);
  }
  base::Result<std::pair<gw::tavid_ladder::TavidLadder, std::string>, std::string>
  tavid_ladder_failover(std::span<const std::string> targets, const TransportConfig& transport,
                        std::stop_token stop) override {
    return registration::tavid_ladder_failover(targets, transport, stop);
  }

  void resume_registration_confirms(
      Worker& worker, const messenger_relay_client::TransportConfig& transport) override {
    core_worker(worker).resume_registration_confirms(transport);
  }
  void registration_register(Worker& worker,
                             const messenger_relay_client::TransportConfig& transport,
                             std::string relay, std::string gateway, std::string network,
                             bool private_layer, bool ghost_compartment) override {
    core_worker(worker).registration_register(transport, std::move(relay), std::move(gateway),
                                              std::move(network), private_layer,
                                              ghost_compartment);
  }
  void registration_confirm_again(Worker& worker,
                                  const messenger_relay_client::TransportConfig& transport,
                                  bool private_layer, bool ghost_compartment,
                                  std::vector<std::string> gateways, std::string network,
                                  std::string txid) override {
    core_worker(worker).registration_confirm_again(transport, private_layer, ghost_compartment,
                                                   std::move(gateways), std::move(network),
                                                   std::move(txid));
  }
  void registration_resolve(Worker& worker,
                            const messenger_relay_client::TransportConfig& transport,
                            std::string gateway, bool by_commitment, std::string key) override {
    core_worker(worker).registration_resolve(transport, std::move(gateway), by_commitment,
                                             std::move(key));
  }
  void registration_history(Worker& worker,
                            const messenger_relay_client::TransportConfig& transport,
                            std::string network, std::string gateway) override {
    core_worker(worker).registration_history(transport, std::move(network), std::move(gateway));
  }

  base::Result<RegistrationCard, std::string> fetch_registration_card(
      std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
      const TransportConfig& transport, bool by_commitment, std::stop_token stop) override {
    return registration::fetch_registration_card(gateway_base, relays, key, transport,
                                                 by_commitment, stop);
  }
  base::Result<TavidResolution, std::string> resolve_tavid_name(
      std::string_view gateway_base, const DocumentRelays& relays, const TransportConfig& transport,
      std::string_view network_label, std::string_view name, const KeyHash20& owner_key_hash,
      std::stop_token stop) override {
    return registration::resolve_tavid_name(gateway_base, relays, transport, network_label, name,
                                            owner_key_hash, stop);
  }

  base::Result<void, std::string> simulate_registered(Profile& profile,
                                                      bool private_layer) override {
    return registration::simulate_registered(db_of(profile), private_layer);
  }
};

}  // namespace

Registration& core_registration() {
  static CoreRegistration family;
  return family;
}

}  // namespace messenger_app::face
