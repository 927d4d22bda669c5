// A network for the background chain walks to find: loopback gateways serving a generated chain
// (with the audit's page and the walks that start at its audited checkpoint), one anchor of its
// roster that can hold the first request reaching it, and the accepted bootstrap file naming
// them; the walks' checks for that chain; the stored headers that owe the audit of its
// checkpoint. Header-only, for the tests of the walks and of the commands that start them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_lib/swarm_setup/background_walks.h"
#include "base/encoding.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/targets.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"

namespace app_lib::testing {

namespace walks_kit {
namespace fc = messenger_app::first_contact;
namespace gw = messenger_gateway_client;
using gw::proven_headers::CheckpointAudit;
using gw::proven_headers::CheckpointState;
using gw::proven_headers::Floor;
using gw::proven_headers::kFloorHeaders;
using gw::proven_headers::ProvenHeaders;
using messenger_app::first_contact::testing::test_chain;
}  // namespace walks_kit

// The audited checkpoint of the generated chain and the floor the stored headers start from.
inline constexpr uint64_t kCheckpoint = 100;
inline constexpr uint64_t kStoredFloorTop = 92;

inline const std::string& genesis_display() {
  static const std::string text = walks_kit::gw::display_hex(walks_kit::test_chain().genesis);
  return text;
}

// The build accepts the generated chain, so that its stored headers are the ones a status
// screen and the audit's due test read.
inline void accept_the_generated_chain() {
  using walks_kit::gw::ChainProfiles;
  static const bool installed = [] {
    walks_kit::gw::install_chain_profiles(ChainProfiles::desktop(
        {.label = "testnet-generated", .genesis_hex = genesis_display()},
        {.label = "testnet-retired", .genesis_hex = std::string(64, '1')}));
    return true;
  }();
  (void)installed;
}

inline walks_kit::Floor floor_at(uint64_t top) {
  const auto& chain = walks_kit::test_chain().headers;
  return {.work = messenger_registration::headerchain::cumulative_work(
              std::span(chain).first(top + 1)),
          .headers = std::vector(chain.begin() + (top + 1 - walks_kit::kFloorHeaders),
                                 chain.begin() + top + 1)};
}

// Stores proven headers with their floor at kStoredFloorTop that owe the audit of the floor
// ending at kCheckpoint; a forged audit (its work off by one) ends "rejected".
inline void store_owed_audit(messenger_store::EncryptedDb& db, bool forged) {
  using namespace walks_kit;
  CheckpointAudit audit{.floor = floor_at(kCheckpoint), .state = CheckpointState::Pending};
  if (forged) audit.floor.work += 1;
  const Floor stored = floor_at(kStoredFloorTop);
  const auto& genesis = test_chain().genesis;
  ASSERT_TRUE(messenger_store::put_blob(
      db, fc::kProvenHeadersKey,
      audit.saved(genesis,
                  ProvenHeaders::saved_snapshot_locked(genesis, &stored, kStoredFloorTop + 1))));
}

inline std::optional<walks_kit::CheckpointState> audit_state(messenger_store::EncryptedDb& db) {
  auto status = walks_kit::fc::checkpoint_status(db);
  if (!status) return std::nullopt;
  return status->state;
}

// A gateway of the generated chain that also serves the audit's page and the walks that start
// at the audited checkpoint.
inline std::unique_ptr<walks_kit::gw::testing::FakeGateway> audited_gateway() {
  using namespace messenger_app::first_contact::testing;
  auto gateway = chain_gateway({.genesis_display = genesis_display()});
  const auto& chain = test_chain().headers;
  serve(*gateway, walks_kit::gw::testing::header_pages(chain, kStoredFloorTop, kCheckpoint, 8));
  for (const auto& [target, txids] : test_chain().blocks)
    serve(*gateway, walks_kit::gw::testing::header_pages(chain, kCheckpoint, target, 2'500));
  return gateway;
}

// Holds the requests that reach it until released (once held, later requests pass).
class Hold {
 public:
  void arrive() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool wait_arrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// Two gateways of the generated chain and one anchor of its roster, named by an accepted
// bootstrap file. Not movable: the anchor's answers read `holding`.
struct GeneratedChainNetwork {
  std::vector<std::unique_ptr<walks_kit::gw::testing::FakeGateway>> gateways;
  Hold hold;
  bool holding = false;
  messenger_relay_client::testing::FakeRelay anchor{
      [this](const messenger_relay_client::testing::SeenRequest&) {
        using namespace messenger_app::first_contact::testing;
        if (holding) hold.arrive();
        return messenger_relay_client::testing::FakeAnswer{.body = std::string(
            base::as_text(descriptors_body(test_chain().roster(kRoster).descriptors)))};
      }};
  lan::TavrinBootstrapV1 document{.schema = "tavrin-bootstrap/v1",
                                  .chain_id = "tavrin-test",
                                  .genesis_hash = genesis_display(),
                                  .serial = 5,
                                  .not_after = "2099-12-31T00:00:00Z"};

  GeneratedChainNetwork() {
    accept_the_generated_chain();
    for (int i = 0; i < 2; ++i) {
      gateways.push_back(audited_gateway());
      document.gateways.push_back({.url = gateways.back()->base()});
    }
    document.anchors.push_back(
        {.kind = messenger_registration::bootstrap::AnchorKind::Clearnet, .endpoint = anchor.base()});
  }
  GeneratedChainNetwork(const GeneratedChainNetwork&) = delete;
  GeneratedChainNetwork& operator=(const GeneratedChainNetwork&) = delete;
  ~GeneratedChainNetwork() { hold.release(); }

  // The walks over this network with the given gate and audit flag.
  BackgroundWalks background_walks(RootlessEntry& entry, std::atomic<bool>& audit_running) {
    return {.entry = &entry,
            .audit_running = &audit_running,
            .settle = [this](messenger_store::EncryptedDb&, const lan::LanConfig&) {
              return messenger_app::relay_bootstrap::BootstrapState{
                  messenger_app::relay_bootstrap::BootstrapState::Accepted{document, true}};
            },
            .checks = {.fresh = [](const auto&) { return walks_kit::test_chain().fresh_headers(); },
                       .networks = &walks_kit::test_chain().networks}};
  }
  size_t gateway_requests() const {
    size_t n = 0;
    for (const auto& g : gateways) n += g->requests().size();
    return n;
  }
};

}  // namespace app_lib::testing
