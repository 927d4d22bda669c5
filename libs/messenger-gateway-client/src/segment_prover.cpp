/*
 * Proves a run of headers in overlapping parts, then checks that a Merkle inclusion proof holds in
 * the last header of the run. prove_segment joins the walked headers to the snapshot, if there is
 * one, tests the total work against the trusted floor and hands part after part to prove_part,
 * which may fill the shared memo from the pool before the verifier uses it. Between parts it
 * records progress and, where allowed, raises the floor held in ProvenHeaders, so a stopped run
 * keeps what it has already proved.
 */
#include "messenger_gateway_client/segment_prover.h"

#include <algorithm>
#include <limits>
#include <span>

#include "messenger_registration/chainproof.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/spv_segment.h"
#include "messenger_registration/targets.h"

namespace messenger_gateway_client::proven_headers {

namespace {

using Kind = GatewayError::Kind;
using messenger_registration::chainproof::Anchor;
namespace hc = messenger_registration::headerchain;

Anchor anchor_at(const BlockHeader& header) {
  return {messenger_registration::spv::block_identity(header), header.height};
}

// Computes the missing checks on the pool and moves their results into the memo. False when
// stopped before the batch was done.
bool precompute(ProvenHeaders& memory, std::vector<PowInput> inputs, std::stop_token stop) {
  const pow_pool::PowPool* pool = memory.pool();
  // Having no pool is not a failure: the verifier then works out missing values itself through
  // memoized_pow.
  if (pool == nullptr) return true;
  auto results = pool->submit(memory.pow_fn(), std::move(inputs)).take(stop);
  if (!results) return false;
  // Taken after the wait on the pool, so the memo is not held while the batch is being computed.
  auto memo = memory.memo_guard();
  uint64_t computed = 0;
  for (auto& [input, slot] : *results) {
    // Slots without a result are left out of the memo and the count, so a gap here is not mistaken
    // for a verdict.
    if (slot.state != pow_pool::Slot::State::Computed || !slot.output) continue;
    ++computed;
    // The memo is bounded by emptying it outright; lost entries cost a recomputation, not
    // correctness.
    if (memo.value.size() >= kMemoBound) memo.value.clear();
    memo.value.insert_or_assign(input, *slot.output);
  }
  memory.count_pool_results(computed);
  return true;
}

}  // namespace

base::Result<void, GatewayError> prove_part(const std::vector<BlockHeader>& headers,
                                            ProvenHeaders& memory, size_t from, size_t to,
                                            bool use_pool, std::stop_token stop) {
  const Anchor anchor = anchor_at(headers[from]);
  std::span<const BlockHeader> tail(headers.data() + from + 1, to - from - 1);
  // The pool is used with two or more threads and no checkpoint pending, and below only for
  // batches of at least kPoolMinimum. A stop during the batch gives Unavailable, because it says
  // nothing about the chain.
  if (use_pool && memory.pow_threads() >= 2 && !memory.checkpoint_pending()) {
    auto inputs = memory.pow_inputs_of(anchor, tail);
    if (inputs.size() >= kPoolMinimum && !precompute(memory, std::move(inputs), stop))
      return base::fail(GatewayError(Kind::Unavailable));
  }
  const BlockHeader& last = tail.back();
  // A proof that holds by construction: with an empty branch the txid is itself the root. Passing
  // it makes the inclusion verifier check the headers from the anchor up to the last one, with no
  // real transaction involved.
  messenger_registration::proof::MerkleInclusion reaches_last{.txid = last.merkle_root,
                                                              .branch = {},
                                                              .index = 0,
                                                              .merkle_root = last.merkle_root,
                                                              .height = last.height};
  auto verified = messenger_registration::chainproof::verify_registration_inclusion(
      anchor, tail, reaches_last, memory.memoized_pow());
  if (!verified) return base::fail(GatewayError::unverified_header_chain(verified.error()));
  return {};
}

base::Result<void, GatewayError> prove_segment(
    const TrustedAnchor& trusted, const messenger_registration::proof::MerkleInclusion& proof,
    ProvenHeaders& memory, std::vector<BlockHeader> walked, uint32_t walk_anchor_height,
    std::optional<Floor> snapshot, std::stop_token stop) {
  if (walked.empty()) return base::fail(GatewayError::unverified_header_chain(kEmptySegment));
  walked.front().height = walk_anchor_height;

  bool watch = false;
  // watch is set while a checkpoint audit is open, or when it was rejected and this run starts
  // from the very floor it concerned. The comparison has to happen before the snapshot's headers
  // are moved out below.
  if (auto audit = memory.audit()) {
    watch = audit->state == CheckpointState::Pending ||
            (audit->state == CheckpointState::Rejected && snapshot && *snapshot == audit->floor);
  }

  std::vector<BlockHeader> combined;
  u128 work = 0;
  size_t accounted = 0;
  if (snapshot) {
    combined = std::move(snapshot->headers);
    // The walk's first header is skipped because the snapshot's headers stand in for it. With 10
    // snapshot headers and 5 walked ones, combined holds 14 and accounted is 14 - 4 = 10, the
    // headers that snapshot->work already covers.
    combined.insert(combined.end(), walked.begin() + 1, walked.end());
    work = snapshot->work;
    accounted = combined.size() - (walked.size() - 1);
  } else {
    combined = std::move(walked);
    work = hc::cumulative_work(std::span(combined.data(), 1));
    accounted = 1;
  }
  const u128 total =
      add_work_saturating(work, hc::cumulative_work(std::span(combined).subspan(accounted)));
  // The work floor is tested before the costly part-by-part proof, so a chain that is too light
  // fails early.
  if (total < trusted.work_floor)
    return base::fail(GatewayError::chain_below_work_floor(total, trusted.work_floor));
  memory.note_progress_target(proof.height);

  const bool may_raise = !watch && trusted.kind == TrustedAnchor::Kind::Genesis &&
                         trusted.block_identity == memory.anchor();
  const uint64_t limit = proof.height >= kRaiseMargin ? proof.height - kRaiseMargin : 0;
  const uint64_t first_height = combined.front().height;
  // Counts the headers at or below limit, which are the ones the floor may rise over. With
  // first_height 100 and limit 150 that is 51 headers; a limit under first_height gives 0.
  const size_t raise_bound =
      limit >= first_height
          ? size_t(std::min<uint64_t>(limit - first_height + 1, std::numeric_limits<size_t>::max()))
          : 0;

  for (size_t i = accounted; i < combined.size();) {
    const size_t to = std::min(i + kPartHeaders, combined.size());
    // Reaches back up to kPartContext headers, so a part starts from headers that earlier parts or
    // the starting run already supplied.
    const size_t from = i >= kPartContext ? i - kPartContext : 0;
    TRY(prove_part(combined, memory, from, to, true, stop));
    const uint64_t reached = combined[to - 1].height;
    memory.note_progress_height(reached);
    if (may_raise) {
      memory.note_verified(reached);
      // Bounded by to, so the floor rises only over headers proved by now. work and accounted move
      // together: work is the sum up to header accounted - 1, and counting a header twice would
      // inflate the stored floor.
      const size_t r = std::min(to, raise_bound);
      if (r > accounted) {
        work = add_work_saturating(
            work, hc::cumulative_work(std::span(combined).subspan(accounted, r - accounted)));
        accounted = r;
        const size_t run_start = r >= kPartContext ? r - kPartContext : 0;
        memory.raise(std::span(combined).subspan(run_start, r - run_start), work);
      }
    }
    i = to;
    if (stop.stop_requested()) return base::fail(GatewayError(Kind::Unavailable));
  }

  // The audit may have finished while the parts were being proved, so its state is read again
  // before the result is accepted.
  if (watch) {
    auto status = memory.checkpoint_status();
    if (status && status->state == CheckpointState::Rejected)
      return base::fail(GatewayError::unverified_header_chain(kCheckpointRejected));
  }
  const BlockHeader& last = combined.back();
  // The last header serves as its own anchor and one-header segment, since the loop has covered
  // the chain up to it. The proof must therefore belong to the final block, which the height
  // comparison below confirms.
  auto verified = messenger_registration::spv::verify_inclusion_over_segment(
      anchor_at(last), std::span(&last, 1), proof);
  if (!verified) return base::fail(GatewayError::unverified_header_chain(verified.error()));
  if (*verified != proof.height)
    return base::fail(GatewayError::unverified_header_chain(kVerifiedHeightDiffers));
  if (may_raise) memory.note_verified(*verified);
  return {};
}

}  // namespace messenger_gateway_client::proven_headers
