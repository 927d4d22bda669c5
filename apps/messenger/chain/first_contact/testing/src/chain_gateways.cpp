/*
 * Sets up fake gateways that answer from the single generated test chain. A plan selects the
 * roster, the boundary route's behaviour and the declared tip, while the inclusion proofs, tip
 * blocks and header pages are the same for every gateway. The header pages are computed once per
 * process and shared, since each gateway needs the full set. Answers are registered up front, so a
 * walk finds only the page paths foreseen here.
 */
#include "messenger_app/first_contact/testing/chain_gateways.h"

#include <algorithm>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_app::first_contact::testing {

namespace testing_gw = messenger_gateway_client::testing;
using messenger_gateway_client::display_hex;

namespace {

// At this size a walk from the genesis to height 10,138 takes five pages, while one from a floor
// 60 blocks below its target fits in one.
constexpr size_t kPerPage = 2'500;
// A proof of block h leaves the memory's floor at h - 60, where the next walk may start.
constexpr uint64_t kFloorBelowProof = 60;

// The pages of every walk a proof of a block of `blocks` may take: from the genesis, or from
// the floor another proof left below the target.
const std::map<std::string, std::string>& header_walks() {
  // Built on first use and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::map<std::string, std::string> walks = [] {
    const TestChain& c = test_chain();
    std::map<std::string, std::string> out;
    for (const auto& [target, txids] : c.blocks) {
      std::vector<size_t> starts = {0};
      for (const auto& [proof, ids] : c.blocks) {
        // A floor helps only if it lies below the target. For target 10,138, a proof of 10,150
        // leaves 10,090, which is a possible start; for target 10,080 the same floor is too high
        // and is left out.
        if (proof - kFloorBelowProof < target) starts.push_back(proof - kFloorBelowProof);
      }
      for (size_t start : starts) {
        for (const auto& page : testing_gw::header_pages(c.headers, start, target, kPerPage)) {
          // Different walks can produce the same path; emplace keeps the first body stored for it.
          out.emplace(page.path, testing_gw::header_page_body(page.page));
        }
      }
    }
    return out;
  }();
  return walks;
}

}  // namespace

base::Bytes descriptors_body(std::span<const SignedRelayDescriptor> descriptors) {
  return base::to_bytes(wire_json::to_json(
      std::vector<SignedRelayDescriptor>(descriptors.begin(), descriptors.end())));
}

// With one anchor asked and no misses, a missing descriptor explained by this harvest reads as an
// anchor that answered without the relay.
DescriptorHarvest full_harvest() {
  return {.found = {descriptors_body(test_chain().roster(kOtherMembers).descriptors)},
          .misses = {},
          .asked = 1};
}

std::unique_ptr<testing_gw::FakeGateway> chain_gateway(const GatewayPlan& plan) {
  auto gateway = std::make_unique<testing_gw::FakeGateway>();
  serve(*gateway, plan);
  return gateway;
}

void serve(testing_gw::FakeGateway& gateway, const GatewayPlan& plan) {
  const TestChain& c = test_chain();
  const auto& r = c.roster(plan.roster);
  const std::string genesis =
      plan.genesis_display.empty()
          ? messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex
          : plan.genesis_display;
  // The genesis text is pasted into the JSON without escaping, so a plan has to give plain hex.
  gateway.answer_json("/server/info", R"({"network":"testnet","genesis_hash":")" + genesis +
                                          R"(","best_height":)" + std::to_string(plan.best_height) +
                                          "}");
  switch (plan.route) {
    case RosterRoute::Boundary:
      gateway.answer_json("/network/roster/boundary",
                          testing_gw::to_json(testing_gw::boundary_answer(r)));
      break;
    case RosterRoute::BoundaryNotYet:
      // Both this case and the next answer 404; only the message in the body tells "not yet" from
      // a route that does not exist.
      gateway.answer("/network/roster/boundary",
                     {.status = 404, .body = R"({"message":"RosterBoundaryNotYet"})"});
      break;
    case RosterRoute::NoBoundaryRoute:
      gateway.answer("/network/roster/boundary", {.status = 404, .body = ""});
      break;
  }
  // These routes are answered for every plan, including one that serves the boundary roster, so a
  // test that cares which route was taken has to look at the paths asked.
  auto anchor = testing_gw::anchor_answer(r, plan.confirmations);
  if (!plan.name_anchor) anchor.anchor.reset();
  gateway.answer_json("/network/roster/anchor", testing_gw::to_json(anchor));
  gateway.answer_json("/network/roster/snapshot",
                      testing_gw::to_json(testing_gw::snapshot_answer(r)));
  gateway.answer_json("/network/relays", testing_gw::to_json(testing_gw::registry_answer(r)));
  gateway.answer_json("/network/roster/v2", testing_gw::to_json(testing_gw::roster_v2_answer(r)));

  // Relies on the order of RosterId: the range stops before kForeignGenesis and kOtherMembers. A
  // new roster that needs an inclusion answer has to be placed within it.
  for (size_t id = kRoster; id <= kSnapshot17Later; ++id) {
    const auto& anchored = c.roster(RosterId(id));
    gateway.answer_json("/tx/inclusion/" + display_hex(anchored.txid),
                        inclusion_answer(anchored.height, base::to_hex(anchored.coinbase)));
  }
  // Both tips are served whatever best_height the plan declares. Their inclusion answers carry an
  // empty transaction, unlike those of the rosters, which include the coinbase bytes.
  for (uint64_t tip : {kTipInWindow, kTipPastWindow}) {
    const std::string coinbase = display_hex(c.coinbase_at(tip));
    gateway.answer_json(
        "/block/" + std::to_string(tip),
        R"({"height":)" + std::to_string(tip) + R"(,"coinbase_txid":")" + coinbase + "\"}");
    gateway.answer_json("/tx/inclusion/" + coinbase, inclusion_answer(tip, ""));
  }
  for (const auto& [path, body] : header_walks()) gateway.answer_json(path, body);
}

// An empty prefix matches every path, which gives the total.
size_t asked(const testing_gw::FakeGateway& gateway, std::string_view prefix) {
  const auto paths = gateway.paths();
  return std::ranges::count_if(paths, [&](const std::string& p) { return p.starts_with(prefix); });
}

}  // namespace messenger_app::first_contact::testing
