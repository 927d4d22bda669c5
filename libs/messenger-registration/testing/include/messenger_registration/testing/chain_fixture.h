// Test fixtures for the header chain: generated chains whose headers link by their real block
// identities and carry the bits the difficulty rule expects (POW_LIMIT_BITS, 60 s apart),
// Merkle trees with their branches and the merkleblock encoding, and a stand-in proof-of-work
// function (a real header at the easiest allowed target costs about 2^28 KawPoW hashes).
// For tests only; plain values, any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "messenger_registration/block_header.h"
#include "messenger_registration/chainproof.h"
#include "messenger_registration/merkle.h"
#include "messenger_registration/spv_pow.h"

namespace messenger_registration::testing {

using headerchain::BlockHeader;
using headerchain::Hash32;

// A deterministic stand-in for KawPoW: the mix is a digest of the inputs and the final hash
// one whose top 32 bits are zero, so it meets POW_LIMIT_BITS. Counts its calls.
struct FakePow {
  std::shared_ptr<std::atomic<uint64_t>> calls = std::make_shared<std::atomic<uint64_t>>(0);

  std::optional<spv::PowOutput> operator()(uint64_t height, const Hash32& header_hash,
                                           uint64_t nonce) const;
  // The answer without counting, for sealing headers.
  static spv::PowOutput answer(uint64_t height, const Hash32& header_hash, uint64_t nonce);
};

// Sets the header's mix to the stand-in's answer.
void seal(BlockHeader& header);

// `count` headers from `first_height`, linked to `parent` (a zero identity for a genesis),
// sealed, 60 s apart, with bits POW_LIMIT_BITS and a Merkle root that names the height.
std::vector<BlockHeader> make_chain(size_t count, uint32_t first_height = 0,
                                    const Hash32& parent = {});

// Re-links and re-seals headers [from, end) after a change to one of them.
void relink(std::vector<BlockHeader>& chain, size_t from);

// The anchor of a header: its block identity and height.
chainproof::Anchor anchor_of(const BlockHeader& header);

// Merkle trees over a block's transaction ids (a lone last node pairs with itself).
Hash32 merkle_root(const std::vector<Hash32>& txids);
proof::MerkleInclusion inclusion_of(const std::vector<Hash32>& txids, uint32_t index,
                                    uint64_t height);

// A merkleblock proof in parts, so that tests can damage one of them before encoding.
struct MerkleblockParts {
  BlockHeader header;
  uint32_t total = 0;
  std::vector<Hash32> hashes;
  base::Bytes flags;  // bits least significant first
  bool long_varints = false;  // counts as 0xff and a u64, longer than needed
};
// The partial tree of `matched` among `txids` under `header` (whose merkle_root the caller sets).
MerkleblockParts merkleblock_parts(const BlockHeader& header, const std::vector<Hash32>& txids,
                                   const std::set<uint32_t>& matched);
// The gateway's encoding.
base::Bytes encode(const MerkleblockParts& parts);

// Distinct transaction ids for a test.
std::vector<Hash32> make_txids(size_t count, uint8_t salt = 0);

}  // namespace messenger_registration::testing
