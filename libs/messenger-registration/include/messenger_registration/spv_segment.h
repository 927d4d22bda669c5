// Proving an inclusion over a segment of headers that starts with the trusted block itself.
// Refusals are fixed English texts. Pure function; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "messenger_registration/chainproof.h"

namespace messenger_registration::spv {

inline constexpr std::string_view kEmptySegment = "empty header segment";
inline constexpr std::string_view kNotAtAnchor = "segment does not start at the trusted anchor block";
inline constexpr std::string_view kBelowAnchor = "proof block is below the trusted anchor";
inline constexpr std::string_view kAnchorRootMismatch = "merkle root mismatch at the anchor block";

// The proven height: at the trusted height only the Merkle branch is checked; above it, the
// segment after its first header is proven with KawPoW computed directly.
base::Result<uint64_t, std::string_view> verify_inclusion_over_segment(
    const chainproof::Anchor& trusted, std::span<const headerchain::BlockHeader> segment,
    const proof::MerkleInclusion& inclusion);

}  // namespace messenger_registration::spv
