#include "messenger_registration/chainproof.h"

#include "messenger_registration/pow_rule.h"
#include "messenger_registration/targets.h"

namespace messenger_registration::chainproof {
namespace {

using headerchain::BlockHeader;

// A target of 0, or one easier than the limit, is refused before any proof of work is
// computed: a gateway could otherwise serve headers that any nonce satisfies right after the
// anchor, where the difficulty rule does not reach yet.
bool within_pow_limit(uint32_t bits, uint32_t limit_bits) {
  const headerchain::U256 target = headerchain::target_from_bits(bits);
  return target != headerchain::U256{} && target <= headerchain::target_from_bits(limit_bits);
}

// The difficulty the rule asks of tail[i]: the limit itself without retargeting, else the
// rule's answer from the 62nd header of the run on.
bool difficulty_holds(std::span<const BlockHeader> tail, size_t i,
                      const headerchain::PowRule& rule) {
  if (!rule.retargets) return tail[i].bits == rule.limit_bits;
  return i <= 60 ||
         headerchain::next_work_required(tail.subspan(i - 61, 61), rule.limit_bits) == tail[i].bits;
}

}  // namespace

base::Result<uint64_t, std::string_view> verify_registration_inclusion(
    const Anchor& anchor, std::span<const BlockHeader> tail,
    const proof::MerkleInclusion& inclusion, const spv::ProofOfWork& pow,
    const headerchain::PowRule& rule) {
  if (tail.empty()) return base::fail(kNotInTail);
  Anchor prev = anchor;
  bool found = false;
  for (size_t i = 0; i < tail.size(); ++i) {
    const BlockHeader& header = tail[i];
    if (header.height != prev.height + 1u || header.prev_hash != prev.block_identity)
      return base::fail(kBadLink);
    if (!within_pow_limit(header.bits, rule.limit_bits)) return base::fail(kAboveLimit);
    if (!spv::proof_of_work_holds(header, pow)) return base::fail(kBadPow);
    if (!difficulty_holds(tail, i, rule)) return base::fail(kDifficulty);
    if (header.height == inclusion.height) {
      if (header.merkle_root != inclusion.merkle_root) return base::fail(kRootMismatch);
      found = true;
    }
    prev = {spv::block_identity(header), header.height};
  }
  if (!found) return base::fail(kNotInTail);
  if (!inclusion.verify_merkle()) return base::fail(kBadInclusion);
  return inclusion.height;
}

base::Result<uint64_t, std::string_view> verify_registration_inclusion(
    const Anchor& anchor, std::span<const BlockHeader> tail,
    const proof::MerkleInclusion& inclusion, const spv::ProofOfWork& pow) {
  return verify_registration_inclusion(anchor, tail, inclusion, pow, headerchain::pow_rule());
}

base::Result<uint64_t, std::string_view> verify_registration_inclusion(
    const Anchor& anchor, std::span<const BlockHeader> tail,
    const proof::MerkleInclusion& inclusion) {
  return verify_registration_inclusion(anchor, tail, inclusion, spv::progpow_at_height);
}

}  // namespace messenger_registration::chainproof
