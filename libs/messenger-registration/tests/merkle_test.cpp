// Merkle branches, the inclusion record's JSON form and the merkleblock reader: roots against
// hashlib (tables below), every position of ragged trees read back, and the refusals.
#include "messenger_registration/merkle.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_registration/merkleblock.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace {

using namespace messenger_registration;
using proof::Hash32;
using proof::MerkleInclusion;
namespace fx = messenger_registration::testing;

// The counts cover a lone leaf, full trees and ragged ones. With 5 leaves the levels hold 5, 3, 2
// and 1 nodes, so a last node pairs with itself on two levels.
TEST(MerkleTree, RootsAndBranchesAgreeWithHashlib) {
  // Roots of make_txids(n), computed with Python's hashlib (the last node pairs with itself).
  const struct {
    size_t count;
    const char* root;
  } cases[] = {
      {1, "edb908054ac1409be5f77d5369c6e03490b2f6676d68d0b3370f8159e0fdadf9"},
      {2, "1288c94191b9d466784f407a789b194f3b896a1310cbb6f10db29f20b81e4129"},
      {3, "90016fa597a3d8d68a4dba934162c26247f4f99350ac7cd5544a13ebe1ccf48a"},
      {5, "e3949dd3da5fab2772f521ad5ebba461568e34286c6076f43200a2aceaa4537a"},
      {7, "894019d838e9c67074ed7494a6b10d6c4df6be512f1babe963d82d02c0c11a4f"},
      {8, "82609495575c376d2d0fe98f0877b82af4316687874ba054c8691918d5c20d4c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto txids = fx::make_txids(c.count);
    // The fixture's own root is checked against hashlib first, and fatally, because the branches
    // below and the later tests are built with the same fixture.
    ASSERT_EQ(base::to_hex(fx::merkle_root(txids)), c.root);
    for (uint32_t i = 0; i < c.count; ++i) {
      const MerkleInclusion inclusion = fx::inclusion_of(txids, i, 10);
      // Recomputing from the branch compares with the hashlib root directly, while verify_merkle
      // compares with the root stored in the record.
      EXPECT_EQ(base::to_hex(proof::root_from_branch(inclusion.txid, inclusion.branch, i)), c.root);
      EXPECT_TRUE(inclusion.verify_merkle());
    }
  }
}

TEST(MerkleTree, BranchEdges) {
  const Hash32 leaf = fx::make_txids(1)[0];
  MerkleInclusion alone{leaf, {}, 0, leaf, 3};
  EXPECT_TRUE(alone.verify_merkle());  // an empty branch: the leaf is the root
  alone.index = 0x80000000;            // bits above the branch are ignored
  EXPECT_TRUE(alone.verify_merkle());

  const auto txids = fx::make_txids(5);
  MerkleInclusion inclusion = fx::inclusion_of(txids, 2, 3);
  // Five leaves give a branch of three hashes, so bits 0 to 2 of the index choose the sides. This
  // sets bit 3, turning index 2 into 10, and the path stays the same.
  inclusion.index |= 1u << inclusion.branch.size();
  EXPECT_TRUE(inclusion.verify_merkle());
  // Leaf 2 is now hashed as the right child of leaf 3. The two differ, so the parent changes. Leaf
  // 4 would not show this, since it pairs with itself and both orders give the same hash.
  inclusion.index ^= 1;  // a bit within the branch: the other side
  EXPECT_FALSE(inclusion.verify_merkle());
  inclusion = fx::inclusion_of(txids, 2, 3);
  inclusion.txid[0] ^= 1;
  EXPECT_FALSE(inclusion.verify_merkle());
}

TEST(MerkleInclusionJson, KeysInOrderArraysOfBytes) {
  // Hash32{1} sets the first byte and leaves the other 31 at zero, which the text below spells
  // out.
  MerkleInclusion inclusion{Hash32{1}, {Hash32{2}}, 5, Hash32{3}, 77};
  const std::string zeros31 = ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  EXPECT_EQ(proof::to_json(inclusion), "{\"txid\":[1" + zeros31 + "],\"branch\":[[2" + zeros31 +
                                           "]],\"index\":5,\"merkle_root\":[3" + zeros31 +
                                           "],\"height\":77}");
  EXPECT_EQ(MUST(proof::merkle_inclusion_from_json(proof::to_json(inclusion))), inclusion);
  EXPECT_FALSE(proof::merkle_inclusion_from_json("[1,2]"));
  // All five keys are present here, but txid and merkle_root are arrays of one number instead of
  // 32.
  EXPECT_FALSE(proof::merkle_inclusion_from_json("{\"txid\":[1],\"branch\":[],\"index\":0,"
                                                 "\"merkle_root\":[3],\"height\":1}"));
}

fx::MerkleblockParts parts_for(const std::vector<Hash32>& txids, std::set<uint32_t> matched) {
  fx::BlockHeader header = fx::make_chain(1, 9)[0];
  // The header must carry the root of these very transactions, or the reader would refuse the
  // block for its root before a test reaches what it wants to show.
  header.merkle_root = fx::merkle_root(txids);
  return fx::merkleblock_parts(header, txids, matched);
}

TEST(Merkleblock, ReadsEveryPositionOfRaggedTrees) {
  for (size_t count : {1u, 2u, 3u, 5u, 7u, 8u, 13u}) {
    const auto txids = fx::make_txids(count);
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(::testing::Message() << count << " transactions, index " << i);
      // A count may be written in a longer varint form than it needs. Both forms must read back to
      // the same record.
      for (bool long_varints : {false, true}) {
        auto parts = parts_for(txids, {i});
        parts.long_varints = long_varints;
        const auto inclusion = merkleblock::parse_inclusion(fx::encode(parts), txids[i], 42);
        ASSERT_TRUE(inclusion);
        // Comparing the whole record checks the branch and the index worked out from the tree, as
        // well as the root and the height passed in.
        EXPECT_EQ(*inclusion, fx::inclusion_of(txids, i, 42));
      }
    }
  }
}

TEST(Merkleblock, Refusals) {
  const auto txids = fx::make_txids(8);
  const auto good = parts_for(txids, {0});
  const base::Bytes good_bytes = fx::encode(good);
  // The undamaged message has to be accepted first, so that each refusal below can be put down to
  // its damage.
  ASSERT_TRUE(merkleblock::parse_inclusion(good_bytes, txids[0], 1));

  // Works on a fresh copy of the good parts each time, so damage does not pile up from case to
  // case.
  auto damaged = [&](auto&& change) {
    auto parts = good;
    change(parts);
    return fx::encode(parts);
  };
  // The header takes 124 bytes and the transaction total the next 4, so this stops just before the
  // hash count.
  base::Bytes only_128(good_bytes.begin(), good_bytes.begin() + 128);
  base::Bytes total_zero = good_bytes;
  std::fill(total_zero.begin() + 124, total_zero.begin() + 128, 0);
  base::Bytes cut_varint(good_bytes.begin(), good_bytes.begin() + 128);
  cut_varint.push_back(0xfd);
  cut_varint.push_back(0x01);  // a u16 count needs two bytes
  base::Bytes more_hashes_than_bytes(good_bytes.begin(), good_bytes.begin() + 128);
  more_hashes_than_bytes.push_back(5);  // five hashes announced, 64 bytes follow
  more_hashes_than_bytes.resize(more_hashes_than_bytes.size() + 64, 0xab);
  base::Bytes flags_missing = good_bytes;
  flags_missing.pop_back();

  // A duplicated last pair: the node's right child repeats its left child.
  auto duplicated = txids;
  // A tree of seven leaves pairs its last leaf with itself, so eight leaves with the last two
  // equal have the same root. The root alone cannot tell the two trees apart, so the reader must
  // refuse equal children where a real right child exists.
  duplicated[7] = duplicated[6];
  fx::BlockHeader dup_header = good.header;
  // The root is recomputed for the duplicated list, so this case cannot fail merely on a wrong
  // root.
  dup_header.merkle_root = fx::merkle_root(duplicated);
  const auto dup_parts = fx::merkleblock_parts(dup_header, duplicated, {6});

  struct Case {
    const char* name;
    base::Bytes bytes;
    Hash32 txid;
  };
  // "Another txid" asks for leaf 1, which is in the tree but not marked as matched. With two
  // matched leaves the wanted one is among them and the block is still refused: exactly one match
  // is accepted. The hash and flag cases check that the walk uses up what the message carries,
  // with nothing missing and no hash to spare.
  const Case cases[] = {
      {"exactly 128 bytes", only_128, txids[0]},
      {"total of 0", total_zero, txids[0]},
      {"truncated varint", cut_varint, txids[0]},
      {"more hashes than bytes", more_hashes_than_bytes, txids[0]},
      {"flag bytes missing", flags_missing, txids[0]},
      {"more hashes than transactions",
       damaged([](auto& p) { p.total = static_cast<uint32_t>(p.hashes.size() - 1); }), txids[0]},
      {"a hash left over", damaged([](auto& p) { p.hashes.push_back(Hash32{7}); }), txids[0]},
      {"a hash missing", damaged([](auto& p) { p.hashes.pop_back(); }), txids[0]},
      {"flag bits run out", damaged([](auto& p) { p.flags.clear(); }), txids[0]},
      {"another root", damaged([](auto& p) { p.header.merkle_root[0] ^= 1; }), txids[0]},
      {"another txid", good_bytes, txids[1]},
      {"no matched leaf", damaged([&](auto& p) { p = fx::merkleblock_parts(p.header, txids, {}); }),
       txids[0]},
      {"two matched leaves", damaged([&](auto& p) { p = fx::merkleblock_parts(p.header, txids, {0, 5}); }),
       txids[0]},
      {"right child repeats the left", fx::encode(dup_parts), duplicated[6]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the refusal is checked, not its cause, so a new case should be broken in one way only.
    EXPECT_FALSE(merkleblock::parse_inclusion(c.bytes, c.txid, 1));
  }
}

}  // namespace
