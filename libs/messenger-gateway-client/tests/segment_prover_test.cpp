/*
 * Runs inclusion proofs on a generated chain and checks what they leave in the ProvenHeaders
 * memory. ChainWithTransactions builds the chain, loads a FakeGateway with header pages and an
 * inclusion answer, and hands out a client and a memory tied to one genesis. The client tests go
 * through verify_inclusion_proving, while the later ones call prove_part and prove_segment
 * directly with headers already in hand. The memory carries state from one proof to the next: its
 * floor is where the next walk starts, and it can be saved and loaded again.
 */
#include "messenger_gateway_client/segment_prover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/encoding.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/targets.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
using messenger_registration::spv::block_identity;
using messenger_registration::testing::FakePow;
using proven_headers::ProvenHeaders;
using testing::FakeGateway;
namespace mt = messenger_registration::testing;

// A generated chain of 2,000 headers whose blocks at 1,500 and 1,900 hold a transaction each,
// with the gateway's inclusion answers for both.
struct ChainWithTransactions {
  std::vector<mt::BlockHeader> chain = mt::make_chain(2'000);
  std::vector<Hash32> txids = mt::make_txids(5);
  Hash32 genesis{};

  // A new merkle root changes the header's identity, which the next header refers to, so the chain
  // has to be relinked from that height after each edit. Both edits lie above height 0, so the
  // genesis identity is unaffected by them.
  ChainWithTransactions() {
    for (size_t height : {1'500, 1'900}) {
      chain[height].merkle_root = mt::merkle_root(block_txids(height));
      mt::relink(chain, height);
    }
    genesis = block_identity(chain[0]);
  }
  std::vector<Hash32> block_txids(size_t height) const {
    auto ids = txids;
    // The height is spread over the last two bytes of the id at index 2: 1,500 is 0x05dc and gives
    // 05 dc, 1,900 is 0x076c and gives 07 6c. The other four ids are equal in both blocks.
    ids[2][31] = uint8_t(height);  // each block its own transactions
    ids[2][30] = uint8_t(height >> 8);
    return ids;
  }
  Hash32 txid_at(size_t height) const { return block_txids(height)[2]; }
  std::string inclusion_answer(size_t height) const {
    auto parts = mt::merkleblock_parts(chain[height], block_txids(height), {2});
    return testing::inclusion_body({.txid = display_hex(txid_at(height)),
                                    .proof_hex = base::to_hex(mt::encode(parts)),
                                    .output_scripts = {},
                                    .raw_tx_hex = "",
                                    .height = height});
  }
  // The target has to be 1,500 or 1,900, since only these headers commit to block_txids. A `from`
  // above zero leaves the lower pages out, so a walk from genesis finds no page to start with.
  void serve(FakeGateway& gateway, size_t from, size_t target) const {
    testing::serve(gateway, testing::header_pages(chain, from, target, 500));
    gateway.answer_json("/tx/inclusion/" + display_hex(txid_at(target)), inclusion_answer(target));
  }
  // Uses the genesis memory() is built on, because a memory's floor rises only for a proof
  // anchored at its own genesis.
  GatewayClient client(const FakeGateway& gateway) const {
    GatewayClient client = gateway.client();
    client.with_chain("testnet", genesis);
    return client;
  }
  std::shared_ptr<ProvenHeaders> memory() const {
    return ProvenHeaders::with_pow_threads(genesis, 1, FakePow{});
  }
  // A memory holding what `saved` holds, checking proof of work with the stand-in.
  std::shared_ptr<ProvenHeaders> memory_from(const base::Bytes& saved) const {
    auto m = memory();
    m->retain_saved(saved);
    return m;
  }
};

// Searches the recorded request paths for `anchor=` followed by the header's identity. This is how
// the tests tell a walk that starts at the floor from one that starts at genesis.
bool asked_from(const FakeGateway& gateway, const mt::BlockHeader& header) {
  auto paths = gateway.paths();
  std::string needle = "anchor=" + display_hex(block_identity(header));
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return p.find(needle) != std::string::npos; });
}

// The first proof walks from genesis to 1,500 and leaves the floor at 1,500 - 60 = 1,440. The
// memory is then saved and loaded into a new one, and the second proof must start at 1,440 and
// move the floor to 1,900 - 60 = 1,840.
TEST(ProveWithMemory, FreshMemoryThenFromItsFloor) {
  const ChainWithTransactions c;
  FakeGateway gateway;
  c.serve(gateway, 0, 1'500);
  auto memory = c.memory();
  auto [inclusion, height] =
      MUST(c.client(gateway).verify_inclusion_proving(display_hex(c.txid_at(1'500)), *memory));
  EXPECT_EQ(height, 1'500u);
  EXPECT_EQ(inclusion.txid, c.txid_at(1'500));
  EXPECT_EQ(memory->floor_height(), 1'440u);  // 60 below the proof
  EXPECT_EQ(memory->highest_verified_height(), 1'500u);
  EXPECT_EQ(memory->progress(), (std::pair<uint64_t, uint64_t>(1'500, 1'500)));

  auto saved = memory->saved_snapshot();
  ASSERT_TRUE(saved);
  EXPECT_EQ(std::string(saved->begin(), saved->begin() + 4), "TPH3");
  EXPECT_EQ(ProvenHeaders::restore(c.genesis, *saved)->floor_height(), 1'440u);
  auto restored = c.memory_from(*saved);

  FakeGateway above;  // serves only pages above the floor
  c.serve(above, 1'440, 1'900);
  auto second = c.client(above).verify_inclusion_proving(display_hex(c.txid_at(1'900)), *restored);
  ASSERT_TRUE(second.has_value()) << debug(second.error());
  EXPECT_FALSE(asked_from(above, c.chain[0]));
  EXPECT_EQ(restored->floor_height(), 1'840u);
}

// A 404 or 409 for the page anchored at the floor makes the client walk again from genesis, where
// the proof succeeds. A 500 ends the proof with that status and no second walk.
TEST(ProveWithMemory, AFloorAnswered404Or409IsWalkedAgainFromGenesis) {
  const ChainWithTransactions c;
  FakeGateway first;
  c.serve(first, 0, 1'500);
  auto seeded = c.memory();
  MUST(c.client(first).verify_inclusion_proving(display_hex(c.txid_at(1'500)), *seeded));
  const Hash32 floor_top = block_identity(c.chain[1'440]);
  for (uint16_t status : {404, 409, 500}) {
    SCOPED_TRACE(status);
    // Each status gets its own memory from the same snapshot, because a successful proof raises
    // the floor and the next round would no longer start at 1,440.
    auto memory = c.memory_from(*seeded->saved_snapshot());
    FakeGateway gateway;
    c.serve(gateway, 0, 1'900);
    // Pages are served from genesis in steps of 500, so none is anchored at 1,440 and the 404 case
    // relies on the gateway's answer to a path it does not know. The other statuses need an
    // explicit answer for that path.
    if (status != 404)
      gateway.answer(testing::header_chain_path(floor_top, 1'900),
                     {.status = status, .body = "{}"});
    auto proof = c.client(gateway).verify_inclusion_proving(display_hex(c.txid_at(1'900)), *memory);
    EXPECT_TRUE(asked_from(gateway, c.chain[1'440]));
    if (status == 500) {
      EXPECT_EQ(proof.error(), GatewayError::status(500));
      EXPECT_FALSE(asked_from(gateway, c.chain[0]));
    } else {
      ASSERT_TRUE(proof.has_value()) << debug(proof.error());
      EXPECT_TRUE(asked_from(gateway, c.chain[0]));
    }
  }
}

// A bad proof is refused before header pages are requested. Text that is not hex is Malformed,
// while a well-formed proof taken from block 1,900 is BadProof, because it proves a different
// transaction in a different block.
TEST(ProveWithMemory, MerkleStageAndCheckpointRefusals) {
  const ChainWithTransactions c;
  const std::string txid = display_hex(c.txid_at(1'500));
  struct Case {
    const char* name;
    std::string proof_hex;
    Kind kind;
  } cases[] = {
      {"empty proof", "", Kind::BadProof},
      {"odd proof", "abc", Kind::Malformed},
      {"not hex", "zz", Kind::Malformed},
      {"proof of another block",
       base::to_hex(mt::encode(mt::merkleblock_parts(c.chain[1'900], c.block_txids(1'900), {2}))),
       Kind::BadProof},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeGateway gateway;
    gateway.answer_json("/tx/inclusion/" + txid, testing::inclusion_body({.txid = txid,
                                                                          .proof_hex = k.proof_hex,
                                                                          .output_scripts = {},
                                                                          .raw_tx_hex = "",
                                                                          .height = 1'500}));
    auto memory = c.memory();
    EXPECT_EQ(c.client(gateway).verify_inclusion_proving(txid, *memory).error().kind(), k.kind);
    EXPECT_EQ(gateway.paths().size(), 2u);  // server check and the answer; no header page
  }

  FakeGateway gateway;
  c.serve(gateway, 0, 1'500);
  GatewayClient client = c.client(gateway);
  // The checkpoint sits one block above the proof at 1,500, and a walk that starts at 1,501 cannot
  // reach down to it. signature_holds returns true so that the refusal comes from the height and
  // not from the signature.
  client.with_checkpoint({.height = 1'501,
                          .block_hash = block_identity(c.chain[1'501]),
                          .network_label = "testnet",
                          .genesis = c.genesis,
                          .signature_holds = [](const PinnedCheckpoint&) { return true; }});
  auto memory = c.memory();
  auto proof = client.verify_inclusion_proving(txid, *memory);
  EXPECT_EQ(proof.error().kind(), Kind::UnverifiedHeaderChain);
  EXPECT_TRUE(proof.error().fixed_text().starts_with("the proof's block is below the pinned"));
}

// raw_tx gives bytes only for complete, valid hex in either letter case: aBcD becomes ab cd. An
// odd digit count or a non-hex digit such as g gives nullopt instead of a partial result.
TEST(VerifiedInclusion, RawTx) {
  struct Case {
    std::string hex;
    std::optional<base::Bytes> bytes;
  } cases[] = {
      {"", std::nullopt},
      {"aBcD", base::Bytes{0xab, 0xcd}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
  };
  for (const auto& c : cases) {
    VerifiedInclusion v;
    v.raw_tx_hex = c.hex;
    EXPECT_EQ(v.raw_tx(), c.bytes) << c.hex;
  }
}

// prove_part computes the missing checks on the pool from 8 of them on; 7 stay inline.
TEST(ProvePart, PoolFromEightMissingChecks) {
  const auto chain = mt::make_chain(20);
  for (size_t missing : {7u, 8u}) {
    SCOPED_TRACE(missing);
    FakePow pow;
    auto memory = ProvenHeaders::with_pow_threads(block_identity(chain[0]), 2, pow);
    // The end is missing + 1 because the header at index 0 is the memory's own anchor and costs no
    // check: with 8 missing, the end is 9 and heights 1 to 8 are computed.
    MUST(proven_headers::prove_part(chain, *memory, 0, missing + 1));
    EXPECT_EQ(*pow.calls, missing);
    EXPECT_EQ(memory->pow_computed_in_parallel(), missing == 8 ? 8u : 0u);
  }
}

// A stop raised while the third part's batch runs ends the proof; the memory stays as the
// second part left it.
TEST(ProveSegment, AStopDuringAPoolBatchKeepsTheLastFinishedPart) {
  const ChainWithTransactions c;
  // Copies of a stop_source share one stop state, so the request made by the copy inside the
  // lambda reaches the token passed to prove_segment.
  std::stop_source stop;
  FakePow fake;
  auto calls = std::make_shared<std::atomic<uint64_t>>(0);
  auto memory = ProvenHeaders::with_pow_threads(
      // Captures by value: a worker may still finish its input in hand after the proof ended.
      c.genesis, 2,
      [stop, fake, calls](uint64_t height, const Hash32& hash, uint64_t nonce) mutable {
        // Two finished parts of 64 headers take 128 calls, so call 138 falls inside the third
        // part's batch. The counter is atomic, so exactly one call sees this value even with two
        // workers.
        if (++*calls == 2 * 64 + 10) stop.request_stop();
        // Slow once stopped, so that the batch is still running when the wait sees the stop.
        if (stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fake(height, hash, nonce);
      });
  const TrustedAnchor trusted{.block_identity = c.genesis};
  std::vector<mt::BlockHeader> walked(c.chain.begin(), c.chain.begin() + 1'501);
  auto inclusion = mt::inclusion_of(c.block_txids(1'500), 2, 1'500);
  auto proof = proven_headers::prove_segment(trusted, inclusion, *memory, walked, 0, std::nullopt,
                                             stop.get_token());
  EXPECT_EQ(proof.error(), GatewayError(Kind::Unavailable));
  // After a finished proof the floor lies 60 below the verified height, but here both stand at 2 *
  // 64 = 128, the end of the second part.
  EXPECT_EQ(memory->floor_height(), 128u);
  EXPECT_EQ(memory->highest_verified_height(), 128u);
  EXPECT_EQ(memory->progress().first, 128u);
}

// The work floor is judged before any proof of work; only a genesis anchor that is the memory's
// own raises the floor and the verified height.
TEST(ProveSegment, WorkFloorAndWhoMayRaise) {
  const ChainWithTransactions c;
  const std::vector<mt::BlockHeader> walked(c.chain.begin(), c.chain.begin() + 1'501);
  // Summed over the same headers the proof gets, so a floor of total is met exactly and total + 1
  // is missed by the smallest step.
  const auto total = messenger_registration::headerchain::cumulative_work(walked);
  const auto inclusion = mt::inclusion_of(c.block_txids(1'500), 2, 1'500);
  Hash32 elsewhere = c.genesis;
  elsewhere[0] ^= 1;
  struct Case {
    const char* name;
    TrustedAnchor trusted;
    Hash32 memory_anchor;
    std::optional<GatewayError> error;
    // Empty where the memory must stay as it was; the last two cases succeed as proofs and still
    // raise nothing.
    std::optional<uint32_t> floor;
  } cases[] = {
      {"floor equal to the work",
       {.work_floor = total, .block_identity = c.genesis},
       c.genesis,
       std::nullopt,
       1'440},
      {"one unit more",
       {.work_floor = total + 1, .block_identity = c.genesis},
       c.genesis,
       GatewayError::chain_below_work_floor(total, total + 1),
       std::nullopt},
      {"checkpoint anchor",
       {.block_identity = c.genesis, .kind = TrustedAnchor::Kind::Checkpoint},
       c.genesis,
       std::nullopt,
       std::nullopt},
      {"memory of another anchor",
       {.block_identity = c.genesis},
       elsewhere,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakePow pow;
    auto memory = ProvenHeaders::with_pow_threads(k.memory_anchor, 1, pow);
    auto proof =
        proven_headers::prove_segment(k.trusted, inclusion, *memory, walked, 0, std::nullopt);
    if (k.error) {
      EXPECT_EQ(proof.error(), *k.error);
      EXPECT_EQ(*pow.calls, 0u);
    } else {
      EXPECT_TRUE(proof.has_value()) << debug(proof.error());
    }
    EXPECT_EQ(memory->floor_height(), k.floor);
    EXPECT_EQ(memory->highest_verified_height(),
              k.floor ? std::optional<uint64_t>(1'500) : std::nullopt);
  }
}

}  // namespace
}  // namespace messenger_gateway_client
