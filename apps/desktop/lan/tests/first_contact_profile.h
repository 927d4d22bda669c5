// A profile database with a bootstrap document for the chain-first tests: loopback gateways of
// the generated chain and anchors serving its roster's descriptors that a case adds, the walk
// plan over them, and the chain checks of the generated chain. Single-threaded test use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/lan/rootless_walk.h"
#include "base/encoding.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/chain_walks.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace app_lib::lan::testing {

inline constexpr std::string_view kChain = "tavrin-test";
inline constexpr int64_t kNow = 1'900'000'000;

inline const std::string& genesis_display() {
  static const std::string text = messenger_gateway_client::display_hex(
      messenger_app::first_contact::testing::test_chain().genesis);
  return text;
}

inline WalkChecks generated_chain() {
  return messenger_app::face::testing::chain_checks(
      [](const auto&) {
        return messenger_app::first_contact::testing::test_chain().fresh_headers();
      },
      &messenger_app::first_contact::testing::test_chain().networks);
}

inline messenger_relay_client::testing::FakeAnswer roster_descriptors() {
  return {.body = std::string(base::as_text(messenger_app::first_contact::testing::descriptors_body(
              messenger_app::first_contact::testing::test_chain()
                  .roster(messenger_app::first_contact::testing::kRoster)
                  .descriptors)))};
}

// A profile with a bootstrap document whose gateways and anchors the case adds.
struct FirstContactProfile {
  messenger_app::testing::TempDir dir;
  messenger_app::face::Profile db =
      messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir));
  messenger_registration::bootstrap::TavrinBootstrapV1 document{
      .schema = "tavrin-bootstrap/v1",
      .chain_id = std::string(kChain),
      .genesis_hash = genesis_display(),
      .serial = 5,
      .not_after = "2099-12-31T00:00:00Z"};
  std::vector<std::unique_ptr<messenger_gateway_client::testing::FakeGateway>> gateways;
  std::vector<std::unique_ptr<messenger_relay_client::testing::FakeRelay>> anchors;

  messenger_gateway_client::testing::FakeGateway& add_gateway(
      messenger_app::first_contact::testing::GatewayPlan plan = {}) {
    // Declaring the chain's own genesis keeps the test process free of installed profiles, so
    // the build admits the generated chain's swarm.
    plan.genesis_display = genesis_display();
    gateways.push_back(messenger_app::first_contact::testing::chain_gateway(plan));
    document.gateways.push_back({.url = gateways.back()->base()});
    return *gateways.back();
  }
  messenger_relay_client::testing::FakeRelay& add_anchor(
      messenger_relay_client::testing::FakeAnswer answer = roster_descriptors()) {
    anchors.push_back(std::make_unique<messenger_relay_client::testing::FakeRelay>(answer));
    document.anchors.push_back({.kind = messenger_registration::bootstrap::AnchorKind::Clearnet,
                                .endpoint = anchors.back()->base()});
    return *anchors.back();
  }
  RootlessWalk walk(const TransportConfig& transport = {}) {
    RootlessWalk plan = RootlessWalk::of(messenger_app::face::core_session(), db,
                                         messenger_app::face::testing::bootstrap_document(document),
                                         transport, kNow, generated_chain());
    messenger_app::face::testing::walk_handshake(plan).pause = std::chrono::milliseconds(0);
    messenger_app::face::testing::walk_descriptors(plan).base_pause = std::chrono::milliseconds(1);
    return plan;
  }
  size_t gateway_requests() const {
    size_t n = 0;
    for (const auto& g : gateways) n += g->requests().size();
    return n;
  }
};

inline std::string refused(const messenger_app::first_contact::RosterHandshakeError& error) {
  return "refused " + messenger_app::first_contact::display(error);
}

}  // namespace app_lib::lan::testing
