// What the stake and deregistration tests share: an operator profile bound to one relay, gateways
// served with its chain, funds and relay list, the submissions through the failover, and readers
// of what the gateways were sent. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "operator_gateway.h"
#include "operator_profile.h"

namespace messenger_app::relay_wizard::testing {

// SHA-256 of the endpoint, first 8 bytes (Python hashlib).
inline const std::string kEndpoint = "https://relay.example:8443";
inline const std::string& kRelayId = kBoundRelayId;
inline const std::string kBindingCode =
    "tavrin-relay:" + kRelayId + "#" + kEndpoint + "#40a434df48fed20e";
inline constexpr uint64_t kStake = 50'000;

std::string txid_of(char c);

// The hex of a txid as an input spends it: byte-reversed.
std::string internal_order(const std::string& txid);

// The gateway's answer to a package; `message` and `error` are plain texts that JSON needs not
// escape.
std::string package_answer(std::string_view message, const std::vector<std::string>& txids,
                           std::optional<std::string> error = std::nullopt);

// The raw transactions of a posted package: a JSON array of hex texts.
std::vector<std::string> posted_hexes(const std::string& body);

class RelayStake : public OperatorProfile {
 protected:
  RelayStake();

  // A gateway whose chain is at 1050 of a 144-block epoch, that lists `relays` and holds `utxos`.
  void serve(OperatorGateway& gateway, std::vector<ListedRelay> relays,
             std::vector<ListedUtxo> utxos);
  std::vector<ListedUtxo> funds(uint64_t value = 1'000'000);
  base::Result<std::pair<std::string, std::string>, RelayWizardError> stake(
      std::vector<std::string> gateways, std::stop_token stop = {});
  base::Result<std::pair<std::string, std::string>, RelayWizardError> dereg(
      std::vector<std::string> gateways);
  std::vector<std::string> posted_package(const OperatorGateway& gateway);
  std::vector<std::string> broadcast_raws(const OperatorGateway& gateway);
};

}  // namespace messenger_app::relay_wizard::testing
