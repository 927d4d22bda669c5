/*
 * Builds linked header chains, Merkle trees and merkleblock proofs for tests, with double SHA-256
 * standing in for KawPoW. A chain is filled in first and then linked and sealed from front to
 * back, because each identity depends on the header's final contents. The tree functions share
 * width and node_hash, so roots, branches and partial trees agree on how a lone last node is
 * treated.
 */
#include "messenger_registration/testing/chain_fixture.h"

#include <cstring>

#include "messenger_registration/sha256d.h"
#include "messenger_registration/targets.h"

namespace messenger_registration::testing {
namespace {

// The tag keeps the mix and the final hash apart though their other inputs are the same. The input
// is 1 + 32 + 8 + 8 = 49 bytes.
Hash32 digest(uint8_t tag, const Hash32& header_hash, uint64_t height, uint64_t nonce) {
  uint8_t input[49];
  input[0] = tag;
  std::memcpy(input + 1, header_hash.data(), 32);
  std::memcpy(input + 33, &height, 8);
  std::memcpy(input + 41, &nonce, 8);
  return proof::sha256d(input);
}

Hash32 pair(const Hash32& left, const Hash32& right) {
  uint8_t both[64];
  std::memcpy(both, left.data(), 32);
  std::memcpy(both + 32, right.data(), 32);
  return proof::sha256d(both);
}

// Nodes at a level, which is total / 2^height rounded up: 5 leaves at height 1 give (2 + 5 - 1) >>
// 1 = 3.
uint32_t width(uint32_t height, uint32_t total) { return ((1u << height) + total - 1) >> height; }

// Recomputes the whole subtree on each call, which is fine for small test trees. With 3 leaves,
// node 1 at height 1 has no child 3, so leaf 2 is paired with itself.
Hash32 node_hash(const std::vector<Hash32>& txids, uint32_t height, uint32_t position) {
  if (height == 0) return txids[position];
  const Hash32 left = node_hash(txids, height - 1, 2 * position);
  const auto total = static_cast<uint32_t>(txids.size());
  const Hash32 right = 2 * position + 1 < width(height - 1, total)
                           ? node_hash(txids, height - 1, 2 * position + 1)
                           : left;
  return pair(left, right);
}

uint32_t tree_height(uint32_t total) {
  uint32_t h = 0;
  while (width(h, total) > 1) ++h;
  return h;
}

// Only two forms are written: one byte below 0xfd, or else 0xff and eight little-endian bytes.
void append_varint(base::Bytes& out, uint64_t value, bool long_form) {
  if (value < 0xfd && !long_form) {
    out.push_back(static_cast<uint8_t>(value));
    return;
  }
  out.push_back(0xff);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

spv::PowOutput FakePow::answer(uint64_t height, const Hash32& header_hash, uint64_t nonce) {
  spv::PowOutput out{digest('m', header_hash, height, nonce), digest('f', header_hash, height, nonce)};
  std::memset(out.final_hash.data() + 28, 0, 4);  // little-endian: the top 32 bits
  return out;
}

std::optional<spv::PowOutput> FakePow::operator()(uint64_t height, const Hash32& header_hash,
                                                  uint64_t nonce) const {
  // Copies of a FakePow share this counter through the pointer, so calls made on a copy are seen
  // by the test that holds the original.
  ++*calls;
  return answer(height, header_hash, nonce);
}

// The mix depends on the header hash, height and nonce, so call this after setting the other
// fields.
void seal(BlockHeader& header) {
  header.mix_hash = FakePow::answer(header.height, header.kawpow_header_hash(), header.nonce).mix_hash;
}

std::vector<BlockHeader> make_chain(size_t count, uint32_t first_height, const Hash32& parent) {
  std::vector<BlockHeader> chain(count);
  for (size_t i = 0; i < count; ++i) {
    BlockHeader& h = chain[i];
    h.version = 0x20000000;
    h.height = first_height + static_cast<uint32_t>(i);
    h.time = 1'765'000'000 + 60 * h.height;
    h.bits = headerchain::POW_LIMIT_BITS;
    h.nonce = 0x5eed0000 + h.height;
    h.merkle_root[0] = 0x4d;
    std::memcpy(h.merkle_root.data() + 1, &h.height, 4);
  }
  // relink leaves the first header's prev_hash alone, so the parent has to be set here, before
  // sealing.
  if (count) chain[0].prev_hash = parent;
  relink(chain, 0);
  return chain;
}

void relink(std::vector<BlockHeader>& chain, size_t from) {
  for (size_t i = from; i < chain.size(); ++i) {
    // Link before sealing: the new prev_hash must be in place when the mix is computed, and the
    // next header's link takes this header's identity with that mix.
    if (i > 0) chain[i].prev_hash = spv::block_identity(chain[i - 1]);
    seal(chain[i]);
  }
}

chainproof::Anchor anchor_of(const BlockHeader& header) {
  return {spv::block_identity(header), header.height};
}

// The list must not be empty, as a tree of height 0 reads txids[0].
Hash32 merkle_root(const std::vector<Hash32>& txids) {
  const auto total = static_cast<uint32_t>(txids.size());
  return node_hash(txids, tree_height(total), 0);
}

proof::MerkleInclusion inclusion_of(const std::vector<Hash32>& txids, uint32_t index,
                                    uint64_t height) {
  proof::MerkleInclusion out{txids[index], {}, index, merkle_root(txids), height};
  const auto total = static_cast<uint32_t>(txids.size());
  uint32_t position = index;
  // The position halves at each level. For index 2 of 3 leaves, sibling 3 does not exist, so the
  // leaf itself is pushed; then the position is 1 and sibling 0 is the hash of the first two.
  for (uint32_t h = 0; h < tree_height(total); ++h, position /= 2) {
    const uint32_t sibling = position ^ 1;
    out.branch.push_back(sibling < width(h, total) ? node_hash(txids, h, sibling)
                                                   : node_hash(txids, h, position));
  }
  return out;
}

MerkleblockParts merkleblock_parts(const BlockHeader& header, const std::vector<Hash32>& txids,
                                   const std::set<uint32_t>& matched) {
  const auto total = static_cast<uint32_t>(txids.size());
  MerkleblockParts parts{header, total};
  std::vector<bool> bits;
  // Walks the tree depth first, parents before children. Each visited node gives a bit saying
  // whether a match lies below it; a leaf, or a node without a match, also gives its hash and ends
  // the descent. For 3 ids with index 2 matched, the bits are 1, 0, 1, 1, so the flags are the
  // single byte 0x0d, with two hashes.
  auto build = [&](auto&& self, uint32_t height, uint32_t position) -> void {
    bool parent_of_match = false;
    for (uint32_t p = position << height; p < (position + 1) << height && p < total; ++p)
      parent_of_match |= matched.count(p) > 0;
    bits.push_back(parent_of_match);
    if (height == 0 || !parent_of_match) {
      parts.hashes.push_back(node_hash(txids, height, position));
      return;
    }
    self(self, height - 1, 2 * position);
    if (2 * position + 1 < width(height - 1, total)) self(self, height - 1, 2 * position + 1);
  };
  build(build, tree_height(total), 0);
  parts.flags.assign((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) parts.flags[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  return parts;
}

// long_varints changes how both counts are written, but not the counts themselves.
base::Bytes encode(const MerkleblockParts& parts) {
  const auto wire = parts.header.to_wire();
  base::Bytes out(wire.begin(), wire.end());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(parts.total >> (8 * i)));
  append_varint(out, parts.hashes.size(), parts.long_varints);
  for (const auto& h : parts.hashes) base::append(out, h);
  append_varint(out, parts.flags.size(), parts.long_varints);
  base::append(out, parts.flags);
  return out;
}

std::vector<Hash32> make_txids(size_t count, uint8_t salt) {
  std::vector<Hash32> out(count);
  for (size_t i = 0; i < count; ++i) {
    // The seed is the salt and the eight bytes of the index, so ids differ within a list and
    // between lists of different salt.
    uint8_t seed[9] = {salt};
    std::memcpy(seed + 1, &i, 8);
    out[i] = proof::sha256d(seed);
  }
  return out;
}

}  // namespace messenger_registration::testing
