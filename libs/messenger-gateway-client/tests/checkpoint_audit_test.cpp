/*
 * Runs the audit that compares a pinned checkpoint with headers fetched from gateways, over a
 * generated chain whose audit target is height 1,000. A memory starts with its floor below the
 * target; each accepted page raises the floor, and the audit ends as verified or rejected. Some
 * tests let drive_checkpoint_audit fetch the pages from fake gateways under a fake clock, others
 * hand pages straight to audit_checkpoint_headers. The last test runs an audit in the middle of a
 * segment proof, because both share the same memory.
 */
#include "messenger_gateway_client/checkpoint_audit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include "messenger_gateway_client/segment_prover.h"
#include "messenger_gateway_client/testing/audited_chain.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/targets.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace messenger_gateway_client::proven_headers {
namespace {

using messenger_registration::spv::block_identity;
using messenger_registration::testing::FakePow;
using testing::AuditedChain;
using testing::FakeGateway;
namespace mt = messenger_registration::testing;
namespace hc = messenger_registration::headerchain;

// The checkpoint's block 995 as a fork has it: an audit of it is rejected at the first page.
void fork_at_995(const std::vector<hc::BlockHeader>& chain, Floor& audited) {
  // Works on a copy, so the caller's chain, from which the gateways' pages are cut, keeps the
  // original block 995.
  auto fork = chain;
  fork[995].time += 1;
  // The new time changes the identity of block 995, so the later headers are linked again and the
  // fork stays a connected chain of its own.
  mt::relink(fork, 995);
  // A half-open range: headers 939 to 1,000, 62 in all, ending at the audit's target.
  audited.headers.assign(fork.begin() + 939, fork.begin() + 1'001);
}

// A clock that stands still and notes each wait instead of sleeping, so tests can count the
// passes. The wait function holds this object's address: a copied or moved Drive would still write
// into the first one.
struct Drive {
  std::vector<std::chrono::milliseconds> waits;
  AuditClock clock{.now = [] { return std::chrono::steady_clock::time_point{}; },
                   .wait = [this](std::chrono::milliseconds d) { waits.push_back(d); }};
};

TEST(CheckpointAudit, StatusAndItsJson) {
  const AuditedChain c;
  auto memory = c.memory(990);
  auto status = memory->checkpoint_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->to_json(), R"({"state":"pending","height":990,"target":1000})");
  EXPECT_TRUE(memory->checkpoint_pending());
  // A memory made from the genesis alone has no checkpoint, so there is no status at all, which is
  // different from a pending one.
  auto plain = ProvenHeaders::create(c.genesis);
  EXPECT_EQ(plain->checkpoint_status(), std::nullopt);
  EXPECT_FALSE(plain->checkpoint_pending());
  Drive drive;
  drive_checkpoint_audit(
      *plain, {}, [] { return false; }, drive.clock);
  EXPECT_EQ(drive.waits.size(), 1u);  // the first 100 ms, then nothing pending
}

// Over a floor at 990 the audit asks for 998 and then 1,000; a failing first gateway is passed
// over in every pass.
TEST(CheckpointAudit, DrivenToVerifiedOrRejected) {
  const AuditedChain c;
  struct Case {
    const char* name;
    // Applied to the checkpoint's floor, not to the served chain: the pages stay good and the
    // checkpoint is what disagrees with them. Empty means undamaged.
    std::function<void(Floor&)> damage;
    CheckpointState end;
    // Pages needed to reach the end state. From 990 the first page brings 8 new headers up to 998
    // and the second the last 2 up to 1,000. Block 995 lies in the first page, while a wrong total
    // work shows only once the target is reached.
    size_t passes;
  } cases[] = {
      {"same headers and work", {}, CheckpointState::Verified, 2},
      {"one differing header", [&](Floor& f) { fork_at_995(c.chain, f); },
       CheckpointState::Rejected, 1},
      {"another total work", [](Floor& f) { f.work += 1; }, CheckpointState::Rejected, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto memory = c.memory(990, k.damage);
    FakeGateway failing;
    FakeGateway good;
    c.serve_audit_pages(good, 990);
    std::vector<GatewayClient> gateways{failing.client(), good.client()};
    Drive drive;
    drive_checkpoint_audit(
        *memory, gateways, [] { return false; }, drive.clock);
    EXPECT_EQ(memory->checkpoint_status()->state, k.end);
    std::vector<std::string> asked;
    // The gateway also logs requests that are not for headers, such as the server check, so only
    // header paths are counted.
    for (const auto& p : good.paths())
      if (p.starts_with("/headers/")) asked.push_back(p);
    ASSERT_EQ(asked.size(), k.passes);
    // A page is asked for by the identity of the block at the current floor, so the second request
    // can be formed only after the first page was accepted.
    EXPECT_EQ(asked[0], testing::header_chain_path(block_identity(c.chain[990]), 998));
    if (k.passes == 2) {
      EXPECT_EQ(asked[1], testing::header_chain_path(block_identity(c.chain[998]), 1'000));
    }
    // The floor rises to 998 even when that page rejects the checkpoint: the headers themselves
    // hold, and only the checkpoint is refused.
    EXPECT_EQ(memory->floor_height(), k.passes == 2 ? 1'000u : 998u);
    EXPECT_EQ(drive.waits.size(), 1 + k.passes);  // 100 ms first, then 100 ms after each pass
  }
}

// A raised stop aborts the page request in flight instead of waiting for a stalled gateway,
// which holds it past the client's time-out.
TEST(CheckpointAudit, AStopAbortsThePageInFlight) {
  const AuditedChain c;
  auto memory = c.memory(990);
  FakeGateway stalling;
  c.serve_audit_pages(stalling, 990);
  std::stop_source stop;
  stalling.stop_at_request(2, [&] { stop.request_stop(); });  // 1 is the server check
  std::vector<GatewayClient> gateways{stalling.client()};
  Drive drive;
  // Real time is needed here, since the clock inside drive never advances.
  const auto started = std::chrono::steady_clock::now();
  // The stop is passed in two forms: the predicate is what the driver can ask between steps, and
  // the token is what can break off a request already under way.
  drive_checkpoint_audit(
      *memory, gateways, [&] { return stop.stop_requested(); }, drive.clock, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            messenger_relay_client::testing::kStopPromptness);
  EXPECT_TRUE(stop.stop_requested());
  // The aborted request decides nothing: the audit is still pending and the floor has not moved.
  EXPECT_TRUE(memory->checkpoint_pending());
  EXPECT_EQ(memory->floor_height(), 990u);
}

TEST(CheckpointAudit, PageRefusals) {
  const AuditedChain c;
  using hc::BlockHeader;
  // Counts from the first block included, so page(995, 7) is 995 to 1,001, one block past the
  // target.
  auto page = [&](size_t from, size_t count) {
    return std::vector<BlockHeader>(c.chain.begin() + from, c.chain.begin() + from + count);
  };
  // With the floor at 995 a page must start with block 995 itself and add at least one more. Ten
  // headers from 995 would also pass 1,000, yet the cursor refusal is expected, so the length is
  // judged before the target.
  struct Case {
    const char* name;
    std::vector<BlockHeader> headers;
    std::optional<GatewayError> error;
  } cases[] = {
      {"seven headers reaching 1,001", page(995, 7),
       GatewayError::unverified_header_chain(kCheckpointPageExceedsBudget)},
      {"ten headers", page(995, 10),
       GatewayError::unverified_header_chain(kCheckpointCursorMismatch)},
      {"another first block", page(996, 3),
       GatewayError::unverified_header_chain(kCheckpointCursorMismatch)},
      {"the floor's top alone", page(995, 1),
       GatewayError::unverified_header_chain(kCheckpointCursorMismatch)},
      {"empty", {}, GatewayError(GatewayError::Kind::Malformed)},
      {"the floor's top and one more", page(995, 2), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto memory = c.memory(995);
    auto result = memory->audit_checkpoint_headers(k.headers);
    if (k.error) {
      EXPECT_EQ(result.error(), *k.error);
      // A refused page must leave the floor where it was, so that another gateway's page can still
      // be tried from the same block.
      EXPECT_EQ(memory->floor_height(), 995u);
    } else {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(memory->floor_height(), 996u);
      EXPECT_TRUE(memory->checkpoint_pending());
    }
  }
}

// A proof that starts while the audit is pending fails once the audit rejects before the proof
// ends, though every header it proved holds.
TEST(CheckpointAudit, AProofWatchingAPendingAuditFailsWhenItRejects) {
  AuditedChain c;
  auto txids = mt::make_txids(3);
  // Block 100 must commit to the txids for the inclusion proof, and the change alters its
  // identity. Both edits come before c.memory(), which is built from this chain.
  c.chain[100].merkle_root = mt::merkle_root(txids);
  mt::relink(c.chain, 100);
  // Stays null until the memory exists, so proof-of-work checks made while it is being built do
  // not start the audit.
  ProvenHeaders* audited_memory = nullptr;
  bool audited = false;
  FakePow fake;
  // The proof calls this for its own headers, which gives a point in the middle of the proof at
  // which the audit can run and reject.
  auto pow = [&](uint64_t height, const Hash32& hash, uint64_t nonce) {
    if (!audited && audited_memory != nullptr) {
      audited = true;  // the audit's own checks come back here and go straight to the stand-in
      // Headers 990 to 998: the floor's top and 8 new ones, among them the block 995 on which the
      // forked checkpoint differs.
      auto page = std::vector(c.chain.begin() + 990, c.chain.begin() + 999);
      // The call succeeds although the audit rejects: the verdict is kept in the checkpoint status
      // and is not an error of the page.
      EXPECT_TRUE(audited_memory->audit_checkpoint_headers(page).has_value());
    }
    return fake(height, hash, nonce);
  };
  auto memory = c.memory(
      990, [&](Floor& f) { fork_at_995(c.chain, f); }, pow);
  audited_memory = memory.get();
  const TrustedAnchor trusted{.block_identity = c.genesis};
  // The proof covers headers 0 to 100 only, far below the fork at 995, so its failure can come
  // only from the audit's verdict.
  auto proof = prove_segment(trusted, mt::inclusion_of(txids, 1, 100), *memory,
                             std::vector(c.chain.begin(), c.chain.begin() + 101), 0, std::nullopt);
  EXPECT_TRUE(audited);
  EXPECT_EQ(memory->checkpoint_status()->state, CheckpointState::Rejected);
  EXPECT_EQ(proof.error(), GatewayError::unverified_header_chain(kCheckpointRejected));

  // The counterpart: the same proof over an undamaged checkpoint whose audit nobody runs. It
  // succeeds, so a pending audit alone does not fail a proof.
  auto unwatched = c.memory(990, {}, FakePow{});
  EXPECT_TRUE(prove_segment(trusted, mt::inclusion_of(txids, 1, 100), *unwatched,
                            std::vector(c.chain.begin(), c.chain.begin() + 101), 0, std::nullopt)
                  .has_value());
}

}  // namespace
}  // namespace messenger_gateway_client::proven_headers
