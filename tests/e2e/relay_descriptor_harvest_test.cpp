// The real tavrin-relay-server harvesting its roster peers' descriptors from a stand-in chain
// gateway: a descriptor the chain anchors is accepted and published beside the relay's own, one
// whose signature does not verify is refused, the relay notes that the chain anchors an own
// descriptor it does not hold, a moved anchor replaces the cached descriptor, and a chain that
// goes back to an older descriptor is refused under the sequence floor kept across restarts.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "gateway_relay.h"
#include "json/codec.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_registration/descriptor.h"
#include "messenger_relay_store/relay_store.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
using core_crypto::testing::filled_key;
using messenger_registration::descriptor::SignedRelayDescriptor;
using std::chrono::seconds;

constexpr uint8_t kOwnSeed = 0x41;
constexpr uint8_t kPeerSeed = 0x51;
constexpr uint8_t kForgerSeed = 0x52;

SignedRelayDescriptor descriptor_of(uint8_t seed, uint64_t seq, std::string https) {
  auto key = filled_key(seed);
  messenger_registration::descriptor::RelayDescriptor d;
  d.relay_pubkey.assign(key.public_key_bytes().begin(), key.public_key_bytes().end());
  d.endpoint.label = "relay-" + std::to_string(seed);
  d.endpoint.https = std::move(https);
  d.capabilities.message = true;
  return SignedRelayDescriptor::sign_with(std::move(d), {seq, 30000, std::nullopt}, key).value();
}

std::string hex_of(uint8_t seed) { return base::to_hex(filled_key(seed).public_key_bytes()); }

// The gateway's roster v2 answer naming each descriptor's TREP anchor at tip 1000.
std::string roster_v2_naming(const std::vector<SignedRelayDescriptor>& anchored) {
  return gwt::to_json(gwt::roster_v2_anchoring(anchored, 1000));
}

class RelayDescriptorHarvestE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The relay takes a known identity, so that the roster can list it.
    give_relay_identity(dir_.path(), kOwnSeed);
    // A verified roster of three: this relay, a peer and a relay that forges its descriptor.
    auto shape = gwt::kV1;
    for (uint8_t seed : {kOwnSeed, kPeerSeed, kForgerSeed}) {
      shape.relay_ids.push_back(filled_key(seed).public_key_bytes());
    }
    gwt::serve_projection(gateway_, fixture::roster_chain(shape));
  }

  std::map<std::string, std::string> env() const {
    auto env = gateway_relay_env(dir_.path(), gateway_.base(), 1);
    env["TAVRIN_RELAY_PUBLIC_HTTPS"] = "https://harvest-e2e.test";
    return env;
  }

  // The first descriptor line of a relay started now.
  std::string first_line(RunningRelay& relay) {
    auto found =
        relay.process.wait_for_line("Tavrin relay: roster descriptors (D-520)", seconds(10));
    if (!found) {
      ADD_FAILURE() << relay.process.out() << relay.process.err();
      return {};
    }
    return *found;
  }

  std::vector<SignedRelayDescriptor> published(const RunningRelay& relay) {
    auto answer = relay.get("/v1/roster/descriptors");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return wire_json::from_json<std::vector<SignedRelayDescriptor>>(answer.body).value_or({});
  }

  messenger_app::testing::TempDir dir_;
  gwt::FakeGateway gateway_;
};

TEST_F(RelayDescriptorHarvestE2e, AcceptsOnlyAnchoredDescriptorsThatVerifyAndKeepsTheirFloors) {
  auto own_anchored = descriptor_of(kOwnSeed, 3, "https://own-elsewhere.test");
  auto peer_v7 = descriptor_of(kPeerSeed, 7, "https://peer.test");
  auto forged = descriptor_of(kForgerSeed, 2, "https://forger.test");
  auto forged_wire = forged;
  forged_wire.sig[10] ^= 1;
  gateway_.answer_json("/network/roster/v2", roster_v2_naming({own_anchored, peer_v7, forged}));
  gateway_.answer_json("/network/roster/descriptors",
                       gwt::descriptors_answer({peer_v7, forged_wire}));
  {
    RunningRelay relay(env());
    ASSERT_TRUE(relay.client);
    std::string line = first_line(relay);
    EXPECT_NE(line.find("held 1 of 2 anchored members"), std::string::npos) << line;
    EXPECT_NE(
        line.find("| refused: " + hex_of(kForgerSeed).substr(0, 16) + "…: самоподпись не сошлась"),
        std::string::npos)
        << line;
    EXPECT_NE(line.find("own TREP at the boundary anchors descriptor " +
                        base::to_hex(own_anchored.anchor_hash()).substr(0, 16) +
                        "…, which this relay does not hold"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("| accepted 1 pruned 0 at height 1000"), std::string::npos) << line;
    EXPECT_TRUE(relay.says("membership=ROSTER_ACTIVE")) << relay.process.out();
    auto list = published(relay);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].descriptor.endpoint.https, "https://harvest-e2e.test");
    EXPECT_EQ(list[1], peer_v7);
  }

  // The peer's anchor moves to a newer descriptor: it replaces the cached one.
  auto peer_v8 = descriptor_of(kPeerSeed, 8, "https://peer-moved.test");
  gateway_.answer_json("/network/roster/v2", roster_v2_naming({own_anchored, peer_v8, forged}));
  gateway_.answer_json("/network/roster/descriptors", gwt::descriptors_answer({peer_v8}));
  {
    RunningRelay relay(env());
    ASSERT_TRUE(relay.client);
    std::string line = first_line(relay);
    EXPECT_NE(line.find("| accepted 1 pruned 1 at height 1000"), std::string::npos) << line;
    auto list = published(relay);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], peer_v8);
  }

  // A chain that anchors the older descriptor again is refused under the floor, and the newer
  // one stays published.
  gateway_.answer_json("/network/roster/v2", roster_v2_naming({own_anchored, peer_v7, forged}));
  gateway_.answer_json("/network/roster/descriptors", gwt::descriptors_answer({peer_v7}));
  RunningRelay relay(env());
  ASSERT_TRUE(relay.client);
  std::string line = first_line(relay);
  EXPECT_NE(line.find("| refused: " + hex_of(kPeerSeed).substr(0, 16) +
                      "…: держим номер 8, предложен 7 — свежий не заменяется старым"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("accepted 1"), std::string::npos) << line;
  auto list = published(relay);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], peer_v8);
}

}  // namespace
}  // namespace e2e
