// Tree index arithmetic against the official tree-math vectors (1 to 512 leaves).
#include "mls/tree_math.h"

#include <gtest/gtest.h>

#include "vectors.h"

namespace mls::tree_math {
namespace {

// A node without the relative asked for, such as a leaf's child or the root's parent, is null in
// the vectors; as nullopt it compares directly with the tree functions' results.
std::optional<uint32_t> entry(const testing::Vector& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<uint32_t>();
}

TEST(MlsTreeMath, OfficialVectors) {
  for (const auto& v : testing::load_vectors("tree-math.json")) {
    const uint32_t leaves = v["n_leaves"].get<uint32_t>();
    SCOPED_TRACE(leaves);
    EXPECT_EQ(node_width(leaves), v["n_nodes"].get<uint32_t>());
    EXPECT_EQ(root(leaves), v["root"].get<uint32_t>());
    for (uint32_t x = 0; x < node_width(leaves); ++x) {
      EXPECT_EQ(left(x), entry(v["left"][x])) << x;
      EXPECT_EQ(right(x), entry(v["right"][x])) << x;
      EXPECT_EQ(parent(x, leaves), entry(v["parent"][x])) << x;
      EXPECT_EQ(sibling(x, leaves), entry(v["sibling"][x])) << x;
    }
  }
}

TEST(MlsTreeMath, PathsAndAncestors) {
  // Eight leaves: root 7, leaf 2 (node 4) climbs 5, 3, 7.
  EXPECT_EQ(direct_path(4, 8), (std::vector<NodeIndex>{5, 3, 7}));
  // Siblings of 4, 5 and 3 in turn: 6 shares parent 5, 1 shares parent 3, 11 shares parent 7. The
  // root adds nothing, having no sibling.
  EXPECT_EQ(copath(4, 8), (std::vector<NodeIndex>{6, 1, 11}));
  EXPECT_TRUE(direct_path(0, 1).empty());
  EXPECT_EQ(common_ancestor(0, 2), 1u);
  EXPECT_EQ(common_ancestor(0, 14), 7u);
  EXPECT_EQ(common_ancestor(8, 10), 9u);
  // When one node lies above the other, the upper one is the answer.
  EXPECT_EQ(common_ancestor(4, 3), 3u);
  EXPECT_EQ(common_ancestor(6, 6), 6u);
  EXPECT_TRUE(is_under(4, 3));
  EXPECT_TRUE(is_under(3, 3));
  // Node 3 spans nodes 0 to 6, so 8 and its own parent 7 fall outside.
  EXPECT_FALSE(is_under(8, 3));
  EXPECT_FALSE(is_under(7, 3));
}

}  // namespace
}  // namespace mls::tree_math
