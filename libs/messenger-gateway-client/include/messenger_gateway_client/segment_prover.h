// Proving a walked segment: the walked headers joined to the floor they were walked from, the
// client's work floor checked before any proof of work, linkage, proof of work and the
// difficulty rule checked in parts of at most 64 new headers (each with the 62 headers before
// it as context), the memory's floor and highest verified height raised as the parts pass, and
// finally the proof's transaction found in the last header. The memory is updated, never saved.
// Blocking: the caller's thread runs the parts (and waits for pool batches); the stop token is
// looked at after every part and ends a pool batch in hand.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/trusted_anchor.h"
#include "messenger_registration/merkle.h"

namespace messenger_gateway_client::proven_headers {

inline constexpr size_t kPartHeaders = 64;    // most new headers per part
inline constexpr size_t kPartContext = 62;    // headers before a part's first new one
inline constexpr uint64_t kRaiseMargin = 60;  // the floor stays this far below the proof
inline constexpr size_t kPoolMinimum = 8;     // fewest missing checks worth the pool

inline constexpr std::string_view kEmptySegment = "empty header segment";
inline constexpr std::string_view kCheckpointRejected = "release checkpoint rejected";
inline constexpr std::string_view kVerifiedHeightDiffers =
    "the verified height is not the one the proof was fetched for";

// a + b, or 2^128 - 1 when the sum would exceed it.
inline u128 add_work_saturating(u128 a, u128 b) { return b > ~u128(0) - a ? ~u128(0) : a + b; }

// The headers from..to-1 with the header at `from` as the part's anchor; missing checks
// computed on the pool first when there are at least 8, the memory has two threads or more and
// no checkpoint audit is pending (`use_pool` false keeps every check inline). Unavailable when
// stopped during a pool batch.
base::Result<void, GatewayError> prove_part(const std::vector<BlockHeader>& headers,
                                            ProvenHeaders& memory, size_t from, size_t to,
                                            bool use_pool = true, std::stop_token stop = {});

// Proves `walked` (the walk's anchor header first, whose height is replaced by
// `walk_anchor_height`) on top of `snapshot` (the floor the walk started from, if any) and
// the proof's transaction in its last header.
base::Result<void, GatewayError> prove_segment(
    const TrustedAnchor& trusted, const messenger_registration::proof::MerkleInclusion& proof,
    ProvenHeaders& memory, std::vector<BlockHeader> walked, uint32_t walk_anchor_height,
    std::optional<Floor> snapshot, std::stop_token stop = {});

}  // namespace messenger_gateway_client::proven_headers
