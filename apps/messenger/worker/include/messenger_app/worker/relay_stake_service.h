// The relay operator's stake and deregistration transactions as the worker's jobs reach them:
// each built, paid and broadcast through the first of the given gateways that serves (the
// wizard's failover rule). Implemented by the relay-operator wizard in the program and
// scripted in tests. Called on the worker thread only; requests take the race's stop token.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// A broadcast transaction and the gateway that served it.
struct StakeBroadcast {
  std::string txid;
  std::string gateway;
  bool operator==(const StakeBroadcast&) const = default;
};

using StakeOutcome = base::Result<StakeBroadcast, relay_wizard::RelayWizardError>;

class RelayStakeService {
 public:
  using TransportConfig = messenger_relay_client::TransportConfig;

  virtual ~RelayStakeService() = default;

  virtual StakeOutcome stake_and_broadcast_failover(messenger_store::EncryptedDb& db,
                                                    std::span<const std::string> gateways,
                                                    const TransportConfig& transport,
                                                    std::string_view network,
                                                    std::stop_token stop) = 0;
  virtual StakeOutcome dereg_and_broadcast_failover(messenger_store::EncryptedDb& db,
                                                    std::span<const std::string> gateways,
                                                    const TransportConfig& transport,
                                                    std::string_view network,
                                                    std::stop_token stop) = 0;
};

}  // namespace messenger_app::runtime
