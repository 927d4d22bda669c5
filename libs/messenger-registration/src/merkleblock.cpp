/*
 * Turns a serialized partial Merkle tree into an inclusion proof for one transaction.
 * parse_inclusion reads the root, leaf count, hashes and flag bits, finds the tree height from the
 * leaf count, and has traverse rebuild the root depth first. The recursion shares one Walk, whose
 * two counters move forward through bits and hashes, so the left child must be visited before the
 * right. The matched leaf's branch is collected as the calls return, from the leaf upward. A
 * failed step gives nullopt, never a partial proof.
 */
#include "messenger_registration/merkleblock.h"

#include <cstring>
#include <vector>

#include "messenger_registration/block_header.h"
#include "messenger_registration/sha256d.h"

namespace messenger_registration::merkleblock {
namespace {

using proof::Hash32;

// Reads little-endian integers and varints, never past the end.
class Cursor {
 public:
  explicit Cursor(base::ByteView bytes) : bytes_(bytes) {}
  uint64_t remaining() const { return bytes_.size() - at_; }

  std::optional<uint64_t> fixed(size_t width) {
    if (remaining() < width) return std::nullopt;
    uint64_t value = 0;
    // The first byte is the lowest: 34 12 read with width 2 gives 0x1234. A width above 8 would
    // shift past the 64-bit value.
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += width;
    return value;
  }
  // One byte below 0xfd, or 0xfd/0xfe/0xff and a u16/u32/u64; longer forms than needed pass.
  std::optional<uint64_t> varint() {
    const auto first = fixed(1);
    if (!first) return std::nullopt;
    switch (*first) {
      case 0xfd: return fixed(2);
      case 0xfe: return fixed(4);
      case 0xff: return fixed(8);
      default: return first;
    }
  }
  base::ByteView take(uint64_t count) {  // count <= remaining()
    const auto out = bytes_.subspan(at_, static_cast<size_t>(count));
    at_ += static_cast<size_t>(count);
    return out;
  }

 private:
  base::ByteView bytes_;
  size_t at_ = 0;
};

uint32_t nodes_at(uint32_t height, uint32_t total) {  // 32-bit, as the proof format counts
  // Rounds up so that an odd last node still gets a parent: 5 leaves give levels of 5, 3, 2 and 1
  // nodes.
  return ((uint32_t{1} << height) + total - 1) >> height;
}

struct Walk {
  uint32_t total;
  const std::vector<Hash32>& hashes;
  const std::vector<bool>& bits;
  size_t next_hash = 0;
  size_t next_bit = 0;
};

struct Node {
  Hash32 hash;
  bool matched = false;
  uint32_t position = 0;       // of the matched leaf
  std::vector<Hash32> branch;  // of the matched leaf, from its level up to this node
};

// One node of the partial tree, consuming flag bits and hashes from the front.
std::optional<Node> traverse(Walk& walk, uint32_t height, uint32_t position) {
  if (walk.next_bit >= walk.bits.size()) return std::nullopt;
  const bool bit = walk.bits[walk.next_bit++];
  // A clear bit above the leaves means nothing below matched, so one hash stands for the whole
  // subtree and no child bits follow.
  if (height == 0 || !bit) {
    if (walk.next_hash >= walk.hashes.size()) return std::nullopt;
    Node leaf{walk.hashes[walk.next_hash++]};
    if (height == 0 && bit) {
      leaf.matched = true;
      leaf.position = position;
    }
    return leaf;
  }
  auto left = traverse(walk, height - 1, 2 * position);
  if (!left) return std::nullopt;
  std::optional<Node> right;
  if (2 * position + 1 < nodes_at(height - 1, walk.total)) {
    right = traverse(walk, height - 1, 2 * position + 1);
    // A missing right child is hashed as a copy of the left, so a sent right child equal to the
    // left would give the same root as a smaller tree; it is refused.
    if (!right || right->hash == left->hash) return std::nullopt;
  }
  const Hash32& right_hash = right ? right->hash : left->hash;
  uint8_t both[64];
  std::memcpy(both, left->hash.data(), 32);
  std::memcpy(both + 32, right_hash.data(), 32);
  Node node{proof::sha256d(both)};
  if (left->matched && right && right->matched) return std::nullopt;  // one transaction only
  if (left->matched) {
    node.matched = true;
    node.position = left->position;
    node.branch = std::move(left->branch);
    // Without a right child this is the left hash itself: in a 3-leaf tree the branch of leaf 2
    // starts with leaf 2's own hash.
    node.branch.push_back(right_hash);
  } else if (right && right->matched) {
    node.matched = true;
    node.position = right->position;
    node.branch = std::move(right->branch);
    node.branch.push_back(left->hash);
  }
  return node;
}

}  // namespace

std::optional<proof::MerkleInclusion> parse_inclusion(base::ByteView bytes, const Hash32& txid,
                                                      uint64_t height) {
  constexpr size_t kHeaderEnd = headerchain::kHeaderBytes;
  if (bytes.size() <= kHeaderEnd + 4) return std::nullopt;
  Hash32 root;
  std::memcpy(root.data(), bytes.data() + 36, 32);  // the header's merkle_root
  Cursor cursor(bytes.subspan(kHeaderEnd));
  const auto total = static_cast<uint32_t>(*cursor.fixed(4));
  if (total == 0) return std::nullopt;

  const auto hash_count = cursor.varint();
  // Dividing the remaining bytes, rather than multiplying the count, cannot overflow, and it
  // bounds the allocation below by the input's real size.
  if (!hash_count || *hash_count > total || *hash_count > cursor.remaining() / 32)
    return std::nullopt;
  std::vector<Hash32> hashes(static_cast<size_t>(*hash_count));
  for (auto& h : hashes) std::memcpy(h.data(), cursor.take(32).data(), 32);

  const auto flag_bytes = cursor.varint();
  if (!flag_bytes || *flag_bytes > cursor.remaining()) return std::nullopt;
  std::vector<bool> bits;
  for (uint8_t byte : cursor.take(*flag_bytes))
    for (int k = 0; k < 8; ++k) bits.push_back((byte >> k) & 1);

  uint32_t tree_height = 0;
  while (nodes_at(tree_height, total) > 1) {
    if (++tree_height == 32) return std::nullopt;
  }
  Walk walk{total, hashes, bits};
  const auto top = traverse(walk, tree_height, 0);
  // A hash left unread means the proof does not have the shape its leaf count and bits describe.
  if (!top || walk.next_hash != hashes.size() || top->hash != root || !top->matched)
    return std::nullopt;

  // The walk never looks at txid; it joins the found branch and position here, and verify_merkle
  // decides whether the result is returned.
  proof::MerkleInclusion inclusion{txid, top->branch, top->position, root, height};
  if (!inclusion.verify_merkle()) return std::nullopt;
  return inclusion;
}

}  // namespace messenger_registration::merkleblock
