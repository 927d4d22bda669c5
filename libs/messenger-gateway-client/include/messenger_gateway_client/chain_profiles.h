// The chain profiles a program accepts, handed in once at start: the desktop program one
// accepted test network and one retired one, the relay server the retired one only. Gateways
// are judged against them by their genesis, and two gateway error texts list the accepted ones.
// Before a program installs its table, none is accepted and none retired. Install at start,
// before other threads read it; reads from any thread afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_gateway_client {

struct NetworkProfile {
  std::string label;        // e.g. "testnet-0.3.0-closed"
  std::string genesis_hex;  // 64 lower-case hex digits, display order
  bool operator==(const NetworkProfile&) const = default;
};

class ChainProfiles {
 public:
  // The desktop program's table.
  static ChainProfiles desktop(NetworkProfile accepted, NetworkProfile retired);
  // A developer build's table for its developer network: that profile accepted, none retired.
  static ChainProfiles developer(NetworkProfile accepted);
  // The relay server's table: no accepted profile, the caller sets the floor.
  static ChainProfiles relay_server(NetworkProfile retired);
  // Nothing accepted, nothing retired: what a program sees before installing its table.
  static ChainProfiles none() { return {}; }

  // The profile whose genesis equals the trimmed text (64 characters, ASCII case ignored).
  std::optional<NetworkProfile> testnet_profile_for(std::string_view genesis) const;
  std::optional<NetworkProfile> retired_testnet_profile_for(std::string_view genesis) const;
  // Each accepted profile as label "=" genesis, joined by ", "; a fixed text when there is none.
  std::string accepted_genesis_summary() const;

  const std::vector<NetworkProfile>& accepted() const { return accepted_; }
  const std::vector<NetworkProfile>& retired() const { return retired_; }

 private:
  std::vector<NetworkProfile> accepted_;
  std::vector<NetworkProfile> retired_;
};

// Installs the program's table; a second installation stops the program.
void install_chain_profiles(ChainProfiles profiles);
// The installed table, or ChainProfiles::none().
const ChainProfiles& chain_profiles();

// The installed table's answers.
std::optional<NetworkProfile> testnet_profile_for(std::string_view genesis);
std::optional<NetworkProfile> retired_testnet_profile_for(std::string_view genesis);
std::string accepted_genesis_summary();

// True exactly when the label names the test network.
bool build_accepts_network(std::string_view label);

}  // namespace messenger_gateway_client
