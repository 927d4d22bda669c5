// The partial-Merkle-tree proof that gateways return for a transaction (header, transaction
// count, hashes and flag bits), read into a Merkle inclusion. Every count is checked against
// the bytes that remain before anything is read. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "messenger_registration/merkle.h"

namespace messenger_registration::merkleblock {

// The inclusion of `txid` at `height` that the proof shows, or nothing when the bytes are not
// a well-formed proof of exactly one transaction, the walk does not reach the header's Merkle
// root with every hash used, or the matched leaf is not `txid`.
std::optional<proof::MerkleInclusion> parse_inclusion(base::ByteView bytes,
                                                      const proof::Hash32& txid, uint64_t height);

}  // namespace messenger_registration::merkleblock
