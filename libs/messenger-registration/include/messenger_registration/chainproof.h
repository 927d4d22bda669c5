// Proving that a transaction sits in a block on the proof-of-work chain from a trusted block:
// every header of the run after it linked, within the proof-of-work limit, its KawPoW proven,
// from the 62nd on held to the difficulty rule (or, under a rule without retargeting, every
// one at the limit), and the Merkle root at the transaction's height. Refusals are fixed English texts, which callers wrap in their own error. Pure
// functions of their arguments (the proof-of-work function may keep a memo); any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "messenger_registration/block_header.h"
#include "messenger_registration/merkle.h"
#include "messenger_registration/pow_rule.h"
#include "messenger_registration/spv_pow.h"

namespace messenger_registration::chainproof {

// A block from which a run is verified: its identity (internal order) and height.
struct Anchor {
  headerchain::Hash32 block_identity{};
  uint32_t height = 0;

  bool operator==(const Anchor&) const = default;
};

inline constexpr std::string_view kNotInTail = "tx block not in verified tail";
inline constexpr std::string_view kBadLink = "tail header does not link to anchor/prev";
inline constexpr std::string_view kAboveLimit = "tail header target is outside the proof-of-work limit";
inline constexpr std::string_view kBadPow = "tail header PoW invalid";
inline constexpr std::string_view kDifficulty = "difficulty rule violated";
inline constexpr std::string_view kRootMismatch = "merkle root mismatch at tx height";
inline constexpr std::string_view kBadInclusion = "merkle inclusion invalid";

// The proven height of `inclusion` over `tail` (the headers after `anchor`, oldest first),
// with the proof of work computed by `pow`, under `rule`.
base::Result<uint64_t, std::string_view> verify_registration_inclusion(
    const Anchor& anchor, std::span<const headerchain::BlockHeader> tail,
    const proof::MerkleInclusion& inclusion, const spv::ProofOfWork& pow,
    const headerchain::PowRule& rule);
// The same under the installed rule.
base::Result<uint64_t, std::string_view> verify_registration_inclusion(
    const Anchor& anchor, std::span<const headerchain::BlockHeader> tail,
    const proof::MerkleInclusion& inclusion, const spv::ProofOfWork& pow);

// The same with `spv::progpow_at_height` computed directly.
base::Result<uint64_t, std::string_view> verify_registration_inclusion(
    const Anchor& anchor, std::span<const headerchain::BlockHeader> tail,
    const proof::MerkleInclusion& inclusion);

}  // namespace messenger_registration::chainproof
