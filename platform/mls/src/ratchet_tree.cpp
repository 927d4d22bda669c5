/*
 * Keeps the public ratchet tree of a group as a flat array, with leaves at even positions, parents
 * at odd ones and blanks as empty slots. The leaf count is a power of two, kept so by doubling,
 * halving and padding. Adding a leaf marks it unmerged at its non-blank ancestors, while updating
 * or removing one blanks them, and merge_path fills them with new keys. Decoding checks the
 * structure only; parent hashes and leaf signatures have their own verify calls, to be made on a
 * tree received from elsewhere.
 */
#include "mls/ratchet_tree.h"

#include <algorithm>
#include <bit>

namespace mls {

namespace tm = tree_math;

namespace {

void encode_parent(Writer& w, const ParentNode& p) {
  w.opaque(p.encryption_key);
  w.opaque(p.parent_hash);
  w.vector([&](Writer& inner) {
    for (LeafIndex l : p.unmerged_leaves) inner.u32(l);
  });
}

base::Result<ParentNode, Error> decode_parent(Reader& r) {
  ParentNode p;
  p.encryption_key = TRY(r.opaque_bytes());
  p.parent_hash = TRY(r.opaque_bytes());
  p.unmerged_leaves = TRY(read_vector<LeafIndex>(r, [](Reader& in) { return in.u32(); }));
  return p;
}

// These tags are written on the wire and also into tree_hash, so changing one changes the tree
// hashes as well.
constexpr uint8_t kNodeLeaf = 1;
constexpr uint8_t kNodeParent = 2;

}  // namespace

RatchetTree::RatchetTree(LeafNode first) : leaves_(1), nodes_(1) { nodes_[0] = std::move(first); }

// The pointer goes into nodes_, so it must not be held across a call that adds, replaces or
// removes nodes. The result is null for a blank leaf or an index past the end.
const LeafNode* RatchetTree::leaf(LeafIndex leaf) const {
  if (leaf >= leaves_ || !nodes_[tm::node_of(leaf)]) return nullptr;
  return &std::get<LeafNode>(*nodes_[tm::node_of(leaf)]);
}

const ParentNode* RatchetTree::parent(NodeIndex node) const {
  if (node >= nodes_.size() || tm::is_leaf(node) || !nodes_[node]) return nullptr;
  return &std::get<ParentNode>(*nodes_[node]);
}

// The node must not be blank, since the lookup result is used directly. Nodes returned by
// resolution meet this.
base::ByteView RatchetTree::public_key(NodeIndex node) const {
  if (tm::is_leaf(node)) return leaf(tm::leaf_of(node))->encryption_key;
  return parent(node)->encryption_key;
}

base::Result<RatchetTree, Error> RatchetTree::decode(base::ByteView bytes) {
  Reader outer(bytes);
  auto r = TRY(outer.vector());
  TRY(outer.finish());
  RatchetTree tree;
  while (!r.empty()) {
    if (!TRY(r.present())) {
      tree.nodes_.emplace_back();
      continue;
    }
    // The position of the next slot decides its kind, and a tag that disagrees is rejected. The
    // std::get calls elsewhere rely on this.
    const bool leaf_position = tm::is_leaf(NodeIndex(tree.nodes_.size()));
    const uint8_t type = TRY(r.u8());
    if (type == kNodeLeaf && leaf_position) {
      tree.nodes_.emplace_back(TRY(LeafNode::decode(r)));
    } else if (type == kNodeParent && !leaf_position) {
      tree.nodes_.emplace_back(TRY(decode_parent(r)));
    } else {
      return base::fail(Error::InvalidTree);
    }
    // Blank nodes skip this test, but the last node must not be blank, so the final size of an
    // accepted tree has passed it. That limits the tree to 2^30 leaves, and node indexes fit in 32
    // bits even after padding.
    if (tree.nodes_.size() > (size_t(1) << 31)) return base::fail(Error::InvalidTree);
  }
  // encode drops trailing blanks, and what then comes last in a tree is a leaf. It sits at an even
  // index, so the number of nodes is odd.
  if (tree.nodes_.empty() || !tree.nodes_.back() || tree.nodes_.size() % 2 == 0)
    return base::fail(Error::InvalidTree);
  // Pad to a complete tree.
  const uint32_t given_leaves = uint32_t(tree.nodes_.size() / 2 + 1);
  // Nine given nodes mean five leaves, rounded up to eight, which makes fifteen nodes with the
  // added ones blank.
  tree.leaves_ = std::bit_ceil(given_leaves);
  tree.nodes_.resize(tm::node_width(tree.leaves_));

  // An encryption key may occur once among leaves and parents together, a signature key once among
  // the leaves.
  std::set<base::Bytes> encryption_keys, signature_keys;
  for (NodeIndex n = 0; n < tree.width(); ++n) {
    if (!tree.nodes_[n]) continue;
    if (tm::is_leaf(n)) {
      const auto& leaf = std::get<LeafNode>(*tree.nodes_[n]);
      if (!encryption_keys.insert(leaf.encryption_key).second ||
          !signature_keys.insert(leaf.signature_key).second)
        return base::fail(Error::InvalidTree);
      continue;
    }
    const auto& p = std::get<ParentNode>(*tree.nodes_[n]);
    if (!encryption_keys.insert(p.encryption_key).second) return base::fail(Error::InvalidTree);
    for (LeafIndex l : p.unmerged_leaves) {
      // The bound is tested first, then presence and ancestry. resolution returns these leaves
      // without looking at them again, so a blank one here would reach public_key.
      if (l >= tree.leaves_ || !tree.leaf(l) || !tm::is_under(tm::node_of(l), n))
        return base::fail(Error::InvalidTree);
    }
  }
  // A leaf unmerged at a parent is unmerged at every non-blank parent between them.
  for (NodeIndex n = 1; n < tree.width(); n += 2) {
    const ParentNode* p = tree.parent(n);
    if (!p) continue;
    for (LeafIndex l : p->unmerged_leaves) {
      // The path runs upward from the leaf and stops at n. If leaf 0 is unmerged at node 3, node 1
      // must list it too or be blank.
      for (NodeIndex between : tm::direct_path(tm::node_of(l), tree.leaves_)) {
        if (between == n) break;
        const ParentNode* q = tree.parent(between);
        if (q && std::find(q->unmerged_leaves.begin(), q->unmerged_leaves.end(), l) ==
                     q->unmerged_leaves.end())
          return base::fail(Error::InvalidTree);
      }
    }
  }
  return tree;
}

base::Bytes RatchetTree::encode() const {
  // Trailing blanks are left out, and decode restores them by padding.
  size_t end = nodes_.size();
  while (end > 0 && !nodes_[end - 1]) --end;
  Writer w;
  w.vector([&](Writer& inner) {
    for (size_t n = 0; n < end; ++n) {
      inner.optional(nodes_[n], [](Writer& o, const Node& node) {
        if (const auto* leaf = std::get_if<LeafNode>(&node)) {
          o.u8(kNodeLeaf);
          leaf->encode(o);
        } else {
          o.u8(kNodeParent);
          encode_parent(o, std::get<ParentNode>(node));
        }
      });
    }
  });
  return w.take();
}

// Finds the nodes whose keys together reach the leaves under node, apart from the excluded ones.
// If node 3 is filled and lists leaf 2 as unmerged, the result is nodes 3 and 4; if node 3 is
// blank, the results for its children 1 and 5 are joined, left first. An entirely blank subtree
// gives an empty list.
std::vector<NodeIndex> RatchetTree::resolution(NodeIndex node,
                                               const std::set<LeafIndex>& excluded) const {
  if (tm::is_leaf(node)) {
    if (nodes_[node] && !excluded.count(tm::leaf_of(node))) return {node};
    return {};
  }
  if (const ParentNode* p = parent(node)) {
    std::vector<NodeIndex> out{node};
    for (LeafIndex l : p->unmerged_leaves) {
      if (!excluded.count(l)) out.push_back(tm::node_of(l));
    }
    return out;
  }
  auto out = resolution(*tm::left(node), excluded);
  auto right = resolution(*tm::right(node), excluded);
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

// Returns the child of parent on the side away from node, which may be the other child itself or
// lie deeper. For parent 3 and node 0 the answer is 5.
NodeIndex RatchetTree::copath_child(NodeIndex parent, NodeIndex node) {
  const NodeIndex l = *tm::left(parent);
  return tm::is_under(node, l) ? *tm::right(parent) : l;
}

std::vector<NodeIndex> RatchetTree::filtered_direct_path(LeafIndex leaf) const {
  std::vector<NodeIndex> out;
  const NodeIndex node = tm::node_of(leaf);
  for (NodeIndex p : tm::direct_path(node, leaves_)) {
    // A parent is left out when the subtree on its other side has nobody to encrypt to, so a new
    // key there would serve no one.
    if (!resolution(copath_child(p, node)).empty()) out.push_back(p);
  }
  return out;
}

// Hashes the subtree as if the removed leaves were blank and absent from the unmerged lists,
// without changing the tree. Nothing is cached, so a call walks the whole subtree.
Hash RatchetTree::tree_hash(NodeIndex node, const std::set<LeafIndex>& removed) const {
  Writer w;
  if (tm::is_leaf(node)) {
    w.u8(kNodeLeaf);
    w.u32(tm::leaf_of(node));
    const bool present = nodes_[node] && !removed.count(tm::leaf_of(node));
    w.u8(present ? 1 : 0);
    if (present) std::get<LeafNode>(*nodes_[node]).encode(w);
    return hash(w.bytes());
  }
  w.u8(kNodeParent);
  const ParentNode* p = parent(node);
  w.u8(p ? 1 : 0);
  if (p) {
    ParentNode kept = *p;
    std::erase_if(kept.unmerged_leaves, [&](LeafIndex l) { return removed.count(l) > 0; });
    encode_parent(w, kept);
  }
  w.opaque(tree_hash(*tm::left(node), removed));
  w.opaque(tree_hash(*tm::right(node), removed));
  return hash(w.bytes());
}

// The parent must not be blank. The sibling is hashed without the leaves unmerged at the parent,
// because they joined after its key was set; this way adding a leaf does not invalidate hashes
// already stored below.
Hash RatchetTree::parent_hash(NodeIndex parent_node, NodeIndex child) const {
  const ParentNode* p = parent(parent_node);
  const NodeIndex sibling = copath_child(parent_node, child);
  const std::set<LeafIndex> unmerged(p->unmerged_leaves.begin(), p->unmerged_leaves.end());
  Writer w;
  w.opaque(p->encryption_key);
  w.opaque(p->parent_hash);
  w.opaque(tree_hash(sibling, unmerged));
  return hash(w.bytes());
}

base::Result<void, Error> RatchetTree::verify_parent_hashes() const {
  for (NodeIndex n = 1; n < width(); n += 2) {
    const ParentNode* p = parent(n);
    if (!p) continue;
    // Counts the nodes below n that carry its parent hash. Exactly one is required, which ties the
    // key at n to a single update made from one side.
    size_t chains = 0;
    for (NodeIndex child : {*tm::left(n), *tm::right(n)}) {
      const Hash expected = parent_hash(n, child);
      auto res = resolution(child);
      std::set<NodeIndex> unmerged_below;
      for (LeafIndex l : p->unmerged_leaves) {
        if (tm::is_under(tm::node_of(l), child)) unmerged_below.insert(tm::node_of(l));
      }
      for (NodeIndex d : res) {
        base::ByteView carried;
        if (tm::is_leaf(d)) {
          const LeafNode* leaf_node = leaf(tm::leaf_of(d));
          // Only a leaf written by a commit carries a parent hash, so other leaves cannot be the
          // link.
          if (leaf_node->source != LeafNodeSource::Commit) continue;
          carried = leaf_node->parent_hash;
        } else {
          carried = parent(d)->parent_hash;
        }
        if (!std::equal(carried.begin(), carried.end(), expected.begin(), expected.end())) continue;
        // Apart from the link d, the child's resolution may hold only leaves that n itself lists
        // as unmerged. If child 1 resolves to nodes 1 and 2, node 1 is a valid link only when n
        // lists leaf 1 and no other leaf under that child.
        std::set<NodeIndex> others(res.begin(), res.end());
        others.erase(d);
        if (others == unmerged_below) ++chains;
      }
    }
    if (chains != 1) return base::fail(Error::ParentHashMismatch);
  }
  return base::ok();
}

base::Result<void, Error> RatchetTree::verify_leaf_signatures(base::ByteView group_id) const {
  for (LeafIndex l = 0; l < leaves_; ++l) {
    if (const LeafNode* node = leaf(l)) TRY(node->verify(group_id, l));
  }
  return base::ok();
}

// Takes the leftmost blank leaf. If there is none the tree doubles, and existing nodes keep their
// indexes: four full leaves become eight, seven nodes become fifteen, and the new leaf gets index
// 4.
LeafIndex RatchetTree::add_leaf(LeafNode node) {
  LeafIndex index = 0;
  while (index < leaves_ && nodes_[tm::node_of(index)]) ++index;
  if (index == leaves_) {
    leaves_ *= 2;
    nodes_.resize(tm::node_width(leaves_));
  }
  nodes_[tm::node_of(index)] = std::move(node);
  for (NodeIndex p : tm::direct_path(tm::node_of(index), leaves_)) {
    // The new member does not hold the private keys of these parents, so it is listed separately
    // until the node is blanked or replaced. Blank parents need no entry, as resolution descends
    // through them.
    if (nodes_[p]) std::get<ParentNode>(*nodes_[p]).unmerged_leaves.push_back(index);
  }
  return index;
}

void RatchetTree::blank_direct_path(LeafIndex leaf) {
  for (NodeIndex p : tm::direct_path(tm::node_of(leaf), leaves_)) nodes_[p].reset();
}

// The old holder's path keys go along with the old leaf. Use set_leaf instead to put in the leaf
// that belongs to a path just merged, as this call would blank the new path.
void RatchetTree::update_leaf(LeafIndex leaf, LeafNode node) {
  blank_direct_path(leaf);
  nodes_[tm::node_of(leaf)] = std::move(node);
}

void RatchetTree::set_leaf(LeafIndex leaf, LeafNode node) {
  nodes_[tm::node_of(leaf)] = std::move(node);
}

void RatchetTree::remove_leaf(LeafIndex leaf) {
  // The path must be blanked before truncate, which may shrink the array it lies in.
  blank_direct_path(leaf);
  nodes_[tm::node_of(leaf)].reset();
  truncate();
}

// Halves the tree while its right half has no leaves. With eight leaves and leaf 2 the last one
// filled, it stops at four leaves and seven nodes. One leaf is the minimum, even if blank.
void RatchetTree::truncate() {
  while (leaves_ > 1) {
    const uint32_t half = leaves_ / 2;
    bool right_blank = true;
    for (LeafIndex l = half; l < leaves_ && right_blank; ++l) right_blank = !nodes_[tm::node_of(l)];
    if (!right_blank) break;
    leaves_ = half;
    nodes_.resize(tm::node_width(leaves_));
  }
}

// public_keys needs one key for each node of the filtered direct path, ordered from the leaf
// upward. Nodes that the filter leaves out stay blank.
base::Bytes RatchetTree::merge_path(LeafIndex leaf, const std::vector<base::Bytes>& public_keys) {
  const auto path = filtered_direct_path(leaf);
  blank_direct_path(leaf);
  for (size_t i = 0; i < path.size(); ++i) nodes_[path[i]] = ParentNode{public_keys[i], {}, {}};
  // From the root down: each node carries the parent hash of the next node above it.
  base::Bytes above;
  // The hash of a node includes its own parent_hash field, so that field must be set before the
  // hash for the node below is taken. The topmost node keeps an empty one.
  for (size_t i = path.size(); i-- > 0;) {
    std::get<ParentNode>(*nodes_[path[i]]).parent_hash = above;
    const NodeIndex below = i == 0 ? tm::node_of(leaf) : path[i - 1];
    const Hash h = parent_hash(path[i], below);
    above.assign(h.begin(), h.end());
  }
  // This is the value the committing leaf has to store as its parent_hash before it is signed. It
  // is empty when the filtered path is empty, as in a group of one.
  return above;
}

}  // namespace mls
