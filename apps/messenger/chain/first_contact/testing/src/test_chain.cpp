// The generated test chain: a header chain holding the coinbases of generated rosters, with the
// inclusion answers of its blocks. Built once, on first use.
#include "base/encoding.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/spv_pow.h"

namespace messenger_app::first_contact::testing {

namespace fixture = messenger_registration::testing;
namespace testing_gw = messenger_gateway_client::testing;
using messenger_gateway_client::display_hex;
using messenger_registration::spv::block_identity;

namespace {

// The order of the steps matters: block contents need the rosters' txids, merkle roots need the
// block contents, and linking the headers needs the merkle roots. It must not call test_chain() or
// inclusion_answer(), since it runs while the static in test_chain() is still being initialised.
TestChain generate() {
  TestChain c;
  // Heights count from 0, so one header more than the tip's height makes c.headers[kTipPastWindow]
  // valid.
  c.headers = fixture::make_chain(kTipPastWindow + 1);
  c.genesis = block_identity(c.headers[0]);
  c.networks = {.closed_testnet = c.genesis};
  // The position in this list is the roster id used to index c.rosters, so a new shape has to keep
  // step with the ids.
  const fixture::RosterChainShape shapes[kRosterCount] = {
      {.members = 5, .anchored = true},
      {.members = 5, .roster_epoch = 6, .snapshot_height = 10'081, .anchored = true},
      {.members = 5, .roster_epoch = 7, .snapshot_height = 10'083, .anchored = true},
      {.members = 5, .snapshot_height = 10'095, .anchored = true},
      {.members = 5, .snapshot_height = 10'096, .anchored = true},
      {.members = 5, .anchored = true, .genesis = fixture::test_genesis()},
      {.members = 6, .anchored = true},
  };
  for (auto shape : shapes) {
    // A shape that names its own genesis keeps it, which yields a roster bound to another chain.
    if (!shape.genesis) shape.genesis = c.genesis;
    c.rosters.push_back(fixture::roster_chain(shape));
  }
  const auto filler = fixture::make_txids(2, 0x5a);
  // The roster's txid comes first because inclusion_answer() proves position 0, the coinbase.
  for (size_t id = kRoster; id <= kSnapshot17Later; ++id) {
    c.blocks[c.rosters[id].height] = {c.rosters[id].txid, filler[0]};
  }
  for (uint64_t tip : {kTipInWindow, kTipPastWindow}) {
    // The low byte of the height seeds the txid: 10150 gives 166.
    c.blocks[tip] = {fixture::make_txids(1, uint8_t(tip))[0], filler[1]};
  }
  for (const auto& [height, txids] : c.blocks)
    c.headers[height].merkle_root = fixture::merkle_root(txids);
  // A new merkle root changes a header's hash, which the next header names, so the links are
  // rebuilt from the first filled block on.
  fixture::relink(c.headers, c.blocks.begin()->first);
  return c;
}

}  // namespace

std::string inclusion_answer(uint64_t height, const std::string& raw_tx_hex) {
  const TestChain& c = test_chain();
  // A height without a generated block throws here.
  const auto& txids = c.blocks.at(height);
  auto parts = fixture::merkleblock_parts(c.headers[height], txids, {0});
  return testing_gw::inclusion_body({.txid = display_hex(txids.front()),
                                     .proof_hex = base::to_hex(fixture::encode(parts)),
                                     .output_scripts = {},
                                     .raw_tx_hex = raw_tx_hex,
                                     .height = height});
}

// Each call starts from the genesis alone, so heights verified in one test don't show in another.
std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> TestChain::fresh_headers()
    const {
  return messenger_gateway_client::proven_headers::ProvenHeaders::with_pow_threads(
      genesis, 1, fixture::FakePow{});
}

const TestChain& test_chain() {
  static const TestChain chain = generate();
  return chain;
}

}  // namespace messenger_app::first_contact::testing
