// Index arithmetic of the array form of a complete binary tree: leaves at even node indices, a
// parent at odd ones, 2^k leaves. Functions that answer nothing for an index (the root's parent,
// a leaf's children) return std::nullopt. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mls::tree_math {

using NodeIndex = uint32_t;
using LeafIndex = uint32_t;

inline constexpr NodeIndex node_of(LeafIndex leaf) { return 2 * leaf; }
inline constexpr bool is_leaf(NodeIndex node) { return node % 2 == 0; }
inline constexpr LeafIndex leaf_of(NodeIndex node) { return node / 2; }

// The height of a node above the leaves (leaves are at level 0).
uint32_t level(NodeIndex node);
// The number of nodes in a tree of `leaves` leaves.
uint32_t node_width(uint32_t leaves);
// The root of a tree of `leaves` leaves (a power of two).
NodeIndex root(uint32_t leaves);

std::optional<NodeIndex> left(NodeIndex node);
std::optional<NodeIndex> right(NodeIndex node);
std::optional<NodeIndex> parent(NodeIndex node, uint32_t leaves);
std::optional<NodeIndex> sibling(NodeIndex node, uint32_t leaves);

// The parents from the node up to the root, the root included, the node itself not.
std::vector<NodeIndex> direct_path(NodeIndex node, uint32_t leaves);
// The siblings of the node and of each node of its direct path below the root.
std::vector<NodeIndex> copath(NodeIndex node, uint32_t leaves);
// The lowest node whose subtree holds both nodes.
NodeIndex common_ancestor(NodeIndex a, NodeIndex b);
// Whether `node` lies in the subtree under `ancestor` (a node is under itself).
bool is_under(NodeIndex node, NodeIndex ancestor);

}  // namespace mls::tree_math
