// The rehearsal's network: a developer network in this process (its mined chain behind a
// gateway, its relay registry) and its relays as real tavrin-relay-server processes, relay i
// on a loopback address of its own (127.0.x.y) with its keyed store in "relay-<i>" of the
// directory, reached only through a forwarder of ours on that address, which announces as the
// relay's public base. The faults act on one relay each: a kill with SIGKILL and a restart on
// its files, a cut of its forwarder, a full disk (a small tmpfs under its directory filled to
// the last byte, where this process may mount one; else the relay restarted with its store
// capped at the size it has). Start and stop, and every fault, from one thread; the block clock
// mines on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "core_crypto/signatures.h"
#include "devnet/network_state.h"
#include "devnet/relay_fleet.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "rehearsal/forwarder.h"

namespace http::server {
class Server;
}

namespace rehearsal {

struct NetworkOptions {
  std::filesystem::path dir;
  size_t relays = 3;
  std::string relay_program;
  // The relays whose disk is made full by filling a small tmpfs of their own, where one can be
  // mounted; the others' is made full by a lowered store cap.
  std::vector<size_t> disk_full_relays;
};

// The devnet's chain and settings, as the desktop program installs them from its environment
// (TAVRIN_DEVNET_GENESIS and TAVRIN_DEVNET_GATEWAY_URL, which the rehearsal sets for itself and
// the client processes it starts).
void install_devnet_chain();

// One client's own way to the relays: a forwarder of its own in front of each relay's public
// address, and the chain's swarm rewritten to reach them there (the same relays, keys and
// placement), so that the client's own network can go down while everyone else's stays. Built
// and switched from one thread.
class OwnNetwork {
 public:
  static base::Result<std::unique_ptr<OwnNetwork>, std::string> through(
      const messenger_app::swarm_routing::ChainSwarm& swarm);
  const messenger_app::swarm_routing::ChainSwarm& swarm() const { return swarm_; }
  // Down: every connection to every relay fails at once; up again: they pass.
  void offline(bool off);

 private:
  OwnNetwork() = default;
  messenger_app::swarm_routing::ChainSwarm swarm_;
  std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

class Network {
 public:
  static base::Result<std::unique_ptr<Network>, std::string> start(const NetworkOptions& options);
  ~Network();  // stops the relays and servers, unmounts what it mounted

  // Every relay a member of the chain's roster (and so in the registry's list).
  bool ready() const;
  // A relay that ended without being killed here: its index and how.
  std::optional<std::string> ended() const { return fleet_->ended(); }

  const std::string& gateway_base() const { return gateway_base_; }
  const std::string& registry_base() const { return registry_base_; }
  const std::string& genesis_display_hex() const { return genesis_; }
  const std::string& root_pubkey_hex() const { return root_hex_; }
  const std::vector<std::string>& relay_bases() const { return fleet_->bases(); }
  size_t size() const { return forwarders_.size(); }
  // The swarm that the chain's final roster makes, as a profile keeps it once it has walked the
  // chain: every relay under the key it signs its receipts with and its placement, as the
  // registry's signed list names them.
  messenger_app::swarm_routing::ChainSwarm chain_swarm() const;

  void kill(size_t relay) { fleet_->kill(relay); }
  base::Result<void, std::string> restart(size_t relay) { return fleet_->restart(relay); }
  void cut(size_t relay, bool dropped) { forwarders_[relay]->cut(dropped); }
  // Makes the relay's disk full, or frees it again; says which way it took.
  base::Result<std::string, std::string> fill_disk(size_t relay, bool full);
  // Whether by `deadline` every relay serves the registry's list as it stands (answers its tag
  // with 304).
  bool lists_mirrored(std::chrono::steady_clock::time_point deadline) const;
  // Each named counter of the relays' metrics (tavrin_relay_<name>), summed over the relays
  // that answer.
  std::vector<int64_t> relay_totals(std::span<const std::string_view> names) const;

 private:
  Network() = default;

  std::unique_ptr<devnet::NetworkState> state_;
  std::optional<core_crypto::signatures::KeyPair> root_;
  std::unique_ptr<http::server::Server> gateway_;
  std::unique_ptr<http::server::Server> registry_;
  std::string gateway_base_, registry_base_, genesis_, root_hex_;
  std::vector<std::unique_ptr<Forwarder>> forwarders_;
  std::unique_ptr<devnet::RelayFleet> fleet_;
  std::vector<std::filesystem::path> mounted_;  // relay directories on a tmpfs of ours
  std::jthread block_clock_;
};

}  // namespace rehearsal
