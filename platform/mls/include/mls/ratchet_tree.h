// The ratchet tree of a group: a complete binary tree in array form whose leaves hold members'
// leaf nodes and whose parents hold HPKE keys shared by the members below, either of them blank.
// Resolution, filtered direct paths, tree hashes, parent hashes and their verification, adding,
// updating and removing leaves, and the encoding of the ratchet_tree extension (trailing blanks
// cut off). A plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/leaf_node.h"
#include "mls/tree_math.h"

namespace mls {

using tree_math::LeafIndex;
using tree_math::NodeIndex;

struct ParentNode {
  base::Bytes encryption_key;
  base::Bytes parent_hash;
  std::vector<LeafIndex> unmerged_leaves;

  bool operator==(const ParentNode&) const = default;
};

using Node = std::variant<LeafNode, ParentNode>;

class RatchetTree {
 public:
  // A tree of one leaf.
  explicit RatchetTree(LeafNode first);

  // Reads optional<Node> ratchet_tree<V>: leaves at even and parents at odd positions, a
  // non-blank last node, unmerged leaves that are non-blank leaves below their parent, and no
  // encryption or signature key used twice.
  static base::Result<RatchetTree, Error> decode(base::ByteView bytes);
  base::Bytes encode() const;

  uint32_t leaves() const { return leaves_; }
  uint32_t width() const { return uint32_t(nodes_.size()); }
  bool blank(NodeIndex node) const { return !nodes_[node].has_value(); }
  const LeafNode* leaf(LeafIndex leaf) const;
  const ParentNode* parent(NodeIndex node) const;
  // The HPKE public key of a non-blank node.
  base::ByteView public_key(NodeIndex node) const;

  // The non-blank nodes that cover the subtree of `node`; leaves in `excluded` count as blank.
  std::vector<NodeIndex> resolution(NodeIndex node, const std::set<LeafIndex>& excluded = {}) const;
  // The direct path without the nodes whose copath child has an empty resolution.
  std::vector<NodeIndex> filtered_direct_path(LeafIndex leaf) const;
  // The child of `parent` that is not above `node`.
  static NodeIndex copath_child(NodeIndex parent, NodeIndex node);

  Hash tree_hash() const { return tree_hash(tree_math::root(leaves_), {}); }
  // The tree hash of a subtree with the given leaves blanked and dropped from unmerged lists.
  Hash tree_hash(NodeIndex node, const std::set<LeafIndex>& removed) const;
  // The parent hash of `parent` as seen from below `child`: over its key, its own parent hash and
  // the original tree hash of its other child.
  Hash parent_hash(NodeIndex parent, NodeIndex child) const;

  // Every non-blank parent is covered by exactly one parent-hash chain from below.
  base::Result<void, Error> verify_parent_hashes() const;
  // Every leaf's signature verifies against `group_id` and its index.
  base::Result<void, Error> verify_leaf_signatures(base::ByteView group_id) const;

  // Puts a new member in the leftmost blank leaf, growing the tree when there is none, and lists
  // it as unmerged in the non-blank parents above it.
  LeafIndex add_leaf(LeafNode leaf);
  // Replaces a member's leaf and blanks the parents above it.
  void update_leaf(LeafIndex leaf, LeafNode node);
  // Blanks a leaf and its direct path, then cuts off blank right halves.
  void remove_leaf(LeafIndex leaf);

  // For UpdatePath: blank the parents above `leaf`, set the given parents (bottom up, the
  // filtered direct path) to the keys, with parent hashes computed from the root down, and return
  // the parent hash the leaf must carry.
  base::Bytes merge_path(LeafIndex leaf, const std::vector<base::Bytes>& public_keys);
  void set_leaf(LeafIndex leaf, LeafNode node);

  bool operator==(const RatchetTree&) const = default;

 private:
  RatchetTree() = default;
  void blank_direct_path(LeafIndex leaf);
  void truncate();

  uint32_t leaves_ = 0;
  std::vector<std::optional<Node>> nodes_;
};

}  // namespace mls
