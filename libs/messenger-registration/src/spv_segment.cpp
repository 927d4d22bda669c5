/*
 * Checks a Merkle inclusion against a run of headers that must begin with the trusted anchor's own
 * block.
 */
#include "messenger_registration/spv_segment.h"

namespace messenger_registration::spv {

base::Result<uint64_t, std::string_view> verify_inclusion_over_segment(
    const chainproof::Anchor& trusted, std::span<const headerchain::BlockHeader> segment,
    const proof::MerkleInclusion& inclusion) {
  if (segment.empty()) return base::fail(kEmptySegment);
  if (block_identity(segment.front()) != trusted.block_identity) return base::fail(kNotAtAnchor);
  if (inclusion.height < trusted.height) return base::fail(kBelowAnchor);
  // The front header was matched to the anchor by identity, so its Merkle root settles this height
  // without any later header.
  if (inclusion.height == trusted.height) {
    if (segment.front().merkle_root != inclusion.merkle_root)
      return base::fail(kAnchorRootMismatch);
    if (!inclusion.verify_merkle()) return base::fail(chainproof::kBadInclusion);
    return inclusion.height;
  }
  // The anchor is passed separately, so its header is cut off here.
  return chainproof::verify_registration_inclusion(trusted, segment.subspan(1), inclusion);
}

}  // namespace messenger_registration::spv
