// A network for the background chain walks to find: loopback gateways serving a generated chain
// (with the audit's page and the walks that start at its audited checkpoint), one anchor of its
// roster that can hold the first request reaching it, and the accepted bootstrap file naming
// them; the walks' checks for that chain; the stored headers that owe the audit of its
// checkpoint. For the tests of the walks and of the commands that start them; the gateways,
// headers and chain checks are built in generated_chain_walks.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app_lib/swarm_setup/background_walks.h"
#include "messenger_app/face/chain_walk.h"
#include "messenger_app/face/profile.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_gateway_client::testing {
class FakeGateway;
}
namespace app_lib::testing {

// Stores proven headers with their floor below the generated chain's audited checkpoint that owe
// the audit of the floor ending at it; a forged audit (its work off by one) ends "rejected".
void store_owed_audit(messenger_app::face::Profile& db, bool forged);

std::optional<messenger_app::face::CheckpointState> audit_state(messenger_app::face::Profile& db);

// Holds the requests that reach it until released (once held, later requests pass).
class Hold {
 public:
  void arrive();
  bool wait_arrival();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// Two gateways of the generated chain and one anchor of its roster, named by an accepted
// bootstrap file. Not movable: the anchor's answers read `holding`.
struct GeneratedChainNetwork {
  std::vector<std::unique_ptr<messenger_gateway_client::testing::FakeGateway>> gateways;
  Hold hold;
  bool holding = false;
  messenger_relay_client::testing::FakeRelay anchor;
  messenger_registration::bootstrap::TavrinBootstrapV1 document;

  GeneratedChainNetwork();
  GeneratedChainNetwork(const GeneratedChainNetwork&) = delete;
  GeneratedChainNetwork& operator=(const GeneratedChainNetwork&) = delete;
  ~GeneratedChainNetwork();

  // The walks over this network with the given gate and audit flag.
  BackgroundWalks background_walks(RootlessEntry& entry, std::atomic<bool>& audit_running);
  size_t gateway_requests() const;
};

}  // namespace app_lib::testing
