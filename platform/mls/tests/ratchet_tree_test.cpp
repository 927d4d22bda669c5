// The ratchet tree against the official tree-validation vectors (resolutions, tree hashes, parent
// hashes and leaf signatures, trees of 2 to 34 leaves with blanks and unmerged leaves) and the
// tree-operations vectors (add, update, remove), and the refusals of malformed trees.
#include "mls/ratchet_tree.h"

#include <gtest/gtest.h>

#include "mls/proposal.h"
#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

TEST(MlsRatchetTree, OfficialTreeValidation) {
  for (const auto& v : testing::load_vectors("tree-validation.json")) {
    auto tree = MUST(RatchetTree::decode(hex(v["tree"])));
    SCOPED_TRACE(tree.leaves());
    EXPECT_EQ(hex_of(tree.encode()), v["tree"].get<std::string>());
    ASSERT_EQ(v["resolutions"].size(), tree.width());
    for (NodeIndex n = 0; n < tree.width(); ++n) {
      EXPECT_EQ(tree.resolution(n), v["resolutions"][n].get<std::vector<NodeIndex>>()) << n;
      EXPECT_EQ(hex_of(tree.tree_hash(n, {})), v["tree_hashes"][n].get<std::string>()) << n;
    }
    EXPECT_TRUE(tree.verify_parent_hashes().has_value());
    EXPECT_TRUE(tree.verify_leaf_signatures(hex(v["group_id"])).has_value());
    auto other_group = hex(v["group_id"]);
    other_group[0] ^= 1;
    EXPECT_EQ(tree.verify_leaf_signatures(other_group).error(), Error::InvalidSignature);
  }
}

TEST(MlsRatchetTree, OfficialTreeOperations) {
  for (const auto& v : testing::load_vectors("tree-operations.json")) {
    auto tree = MUST(RatchetTree::decode(hex(v["tree_before"])));
    EXPECT_EQ(hex_of(tree.tree_hash()), v["tree_hash_before"].get<std::string>());
    auto bytes = hex(v["proposal"]);
    Reader r(bytes);
    auto proposal = MUST(Proposal::decode(r));
    ASSERT_TRUE(r.finish().has_value());
    EXPECT_EQ(proposal.encoded(), bytes);
    SCOPED_TRACE(int(proposal.type));
    const LeafIndex sender = v["proposal_sender"].get<LeafIndex>();
    switch (proposal.type) {
      case ProposalType::Add:
        tree.add_leaf(std::get<KeyPackage>(proposal.content).leaf_node);
        break;
      case ProposalType::Update:
        tree.update_leaf(sender, std::get<LeafNode>(proposal.content));
        break;
      case ProposalType::Remove:
        tree.remove_leaf(std::get<Remove>(proposal.content).removed);
        break;
      default:
        FAIL();
    }
    EXPECT_EQ(hex_of(tree.encode()), v["tree_after"].get<std::string>());
    EXPECT_EQ(hex_of(tree.tree_hash()), v["tree_hash_after"].get<std::string>());
  }
}

// Malformed trees, made from a valid one by changing a few bytes.
TEST(MlsRatchetTree, RefusesMalformedTrees) {
  const auto vectors = testing::load_vectors("tree-validation.json");
  const auto good = hex(vectors[0]["tree"]);  // two leaves: leaf, parent, leaf
  auto tree = MUST(RatchetTree::decode(good));
  ASSERT_EQ(tree.width(), 3u);

  struct Case {
    const char* name;
    base::Bytes bytes;
    Error error;
  };
  std::vector<Case> cases;
  {
    Writer w;
    w.vector([&](Writer& inner) {
      Reader r(good);
      inner.raw(MUST(r.vector()).rest());
      inner.u8(0);
    });
    cases.push_back({"trailing blank node", w.take(), Error::InvalidTree});
  }
  {
    Writer w;
    w.vector([&](Writer& inner) { inner.u8(0); });
    cases.push_back({"only a blank", w.take(), Error::InvalidTree});
  }
  {
    Writer w;
    w.vector([](Writer&) {});
    cases.push_back({"empty", w.take(), Error::InvalidTree});
  }
  {
    // The first node presented as a parent.
    auto bytes = good;
    Reader r(bytes);
    const size_t header = bytes.size() - MUST(r.vector()).remaining();
    bytes[header + 1] = 2;
    cases.push_back({"parent at a leaf position", bytes, Error::InvalidTree});
  }
  cases.push_back({"truncated", base::Bytes(good.begin(), good.end() - 1), Error::Truncated});
  auto longer = good;
  longer.push_back(0);
  cases.push_back({"trailing bytes", longer, Error::TrailingBytes});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = RatchetTree::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(MlsRatchetTree, TamperedParentHashIsRefused) {
  // Every official tree, from full ones to those with unmerged leaves and skipped blanks.
  for (const auto& v : testing::load_vectors("tree-validation.json")) {
    auto tree = MUST(RatchetTree::decode(hex(v["tree"])));
    // Change the last byte of the first parent node's key in the encoding and decode again.
    NodeIndex first_parent = 1;
    while (first_parent < tree.width() && !tree.parent(first_parent)) first_parent += 2;
    if (first_parent >= tree.width()) continue;
    auto bytes = hex(v["tree"]);
    const auto key = tree.parent(first_parent)->encryption_key;
    auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    ASSERT_NE(at, bytes.end());
    *(at + key.size() - 1) ^= 1;
    auto tampered = MUST(RatchetTree::decode(bytes));
    EXPECT_EQ(tampered.verify_parent_hashes().error(), Error::ParentHashMismatch) << tree.leaves();
  }
}

}  // namespace
}  // namespace mls
