/*
 * Computes positions in a binary tree kept as an array, with leaves at even indexes and parents at
 * odd ones, so no links are stored. The run of trailing one bits in an index is its height, and
 * the other functions move between nodes by changing the bits around that run. Upward moves also
 * need the leaf count, to know where the root is.
 */
#include "mls/tree_math.h"

#include <bit>

namespace mls::tree_math {

uint32_t level(NodeIndex node) { return uint32_t(std::countr_one(node)); }

uint32_t node_width(uint32_t leaves) { return leaves == 0 ? 0 : 2 * (leaves - 1) + 1; }

NodeIndex root(uint32_t leaves) { return std::bit_floor(node_width(leaves)) - 1; }

std::optional<NodeIndex> left(NodeIndex node) {
  const uint32_t k = level(node);
  if (k == 0) return std::nullopt;
  return node ^ (uint32_t(1) << (k - 1));
}

std::optional<NodeIndex> right(NodeIndex node) {
  const uint32_t k = level(node);
  if (k == 0) return std::nullopt;
  return node ^ (uint32_t(3) << (k - 1));
}

std::optional<NodeIndex> parent(NodeIndex node, uint32_t leaves) {
  if (node == root(leaves) || node >= node_width(leaves)) return std::nullopt;
  const uint32_t k = level(node);
  const uint32_t b = (node >> (k + 1)) & 1;
  // Sets bit k and clears bit k + 1. Node 5 (binary 101) has k = 1 and b = 1, giving 7 ^ 4 = 3.
  return (node | (uint32_t(1) << k)) ^ (b << (k + 1));
}

std::optional<NodeIndex> sibling(NodeIndex node, uint32_t leaves) {
  auto p = parent(node, leaves);
  if (!p) return std::nullopt;
  return node < *p ? right(*p) : left(*p);
}

std::vector<NodeIndex> direct_path(NodeIndex node, uint32_t leaves) {
  std::vector<NodeIndex> path;
  for (auto p = parent(node, leaves); p; p = parent(*p, leaves)) path.push_back(*p);
  return path;
}

std::vector<NodeIndex> copath(NodeIndex node, uint32_t leaves) {
  std::vector<NodeIndex> out;
  if (node == root(leaves)) return out;
  out.push_back(*sibling(node, leaves));
  auto path = direct_path(node, leaves);
  path.pop_back();
  for (NodeIndex p : path) out.push_back(*sibling(p, leaves));
  return out;
}

bool is_under(NodeIndex node, NodeIndex ancestor) {
  const uint32_t half = (uint32_t(1) << level(ancestor)) - 1;
  return node + half >= ancestor && node <= ancestor + half;
}

NodeIndex common_ancestor(NodeIndex a, NodeIndex b) {
  const uint32_t la = level(a) + 1, lb = level(b) + 1;
  if (la <= lb && (a >> lb) == (b >> lb)) return b;
  if (lb <= la && (a >> la) == (b >> la)) return a;
  // Neither node contains the other here, so a != b and k ends at 1 or more. For 0 and 4 the loop
  // shifts three times, giving 0 + 4 - 1 = 3.
  uint32_t k = 0;
  while (a != b) {
    a >>= 1;
    b >>= 1;
    ++k;
  }
  return (a << k) + (uint32_t(1) << (k - 1)) - 1;
}

}  // namespace mls::tree_math
