/*
 * Runs the stake and deregistration jobs by handing the whole list of gateways to the relay
 * wizard's failover calls, then turning either result into the worker's StakeOutcome. Both jobs
 * take the same path and differ only in the wizard call, and no state is kept between them.
 */
#include "messenger_app/relay_wizard/relay_stake.h"
#include "messenger_app/worker/production_account_services.h"

namespace messenger_app::runtime {

namespace {

// The worker's stake and deregistration jobs over the relay-operator wizard.
class WizardRelayStakes final : public RelayStakeService {
 public:
  StakeOutcome stake_and_broadcast_failover(messenger_store::EncryptedDb& db,
                                            std::span<const std::string> gateways,
                                            const TransportConfig& transport,
                                            std::string_view network,
                                            std::stop_token stop) override {
    // The wizard takes the gateways and network before the database, unlike this interface.
    return broadcast_of(relay_wizard::stake_and_broadcast_failover(gateways, network, db, transport,
                                                                   std::move(stop)));
  }
  StakeOutcome dereg_and_broadcast_failover(messenger_store::EncryptedDb& db,
                                            std::span<const std::string> gateways,
                                            const TransportConfig& transport,
                                            std::string_view network,
                                            std::stop_token stop) override {
    return broadcast_of(relay_wizard::dereg_and_broadcast_failover(gateways, network, db, transport,
                                                                   std::move(stop)));
  }

 private:
  // Shared by both jobs: an error passes through with its type unchanged, and the pair's strings
  // fill StakeBroadcast by position. Since both are strings, reordering its fields would still
  // compile but swap their meanings.
  static StakeOutcome broadcast_of(
      base::Result<std::pair<std::string, std::string>, relay_wizard::RelayWizardError> sent) {
    if (!sent) return base::fail(std::move(sent).error());
    return StakeBroadcast{std::move(sent->first), std::move(sent->second)};
  }
};

}  // namespace

std::shared_ptr<RelayStakeService> wizard_relay_stakes() {
  return std::make_shared<WizardRelayStakes>();
}

}  // namespace messenger_app::runtime
