/*
 * Checks that a transaction belongs to a block by hashing its id up a Merkle branch and comparing
 * the result with the stated root. It also converts such proofs to and from JSON.
 */
#include "messenger_registration/merkle.h"

#include <cstring>

#include "json/codec.h"
#include "messenger_registration/sha256d.h"

namespace messenger_registration::proof {
namespace {

Hash32 hash_pair(const Hash32& left, const Hash32& right) {
  uint8_t both[64];
  std::memcpy(both, left.data(), 32);
  std::memcpy(both + 32, right.data(), 32);
  return sha256d(both);
}

}  // namespace

Hash32 root_from_branch(const Hash32& leaf, std::span<const Hash32> branch, uint32_t index) {
  Hash32 node = leaf;
  for (const Hash32& sibling : branch) {
    // The lowest bit of index says which side the node is on: set means right, so the sibling goes
    // first. With index 2 and two siblings, the node is left in the first step and right in the
    // second. An empty branch returns the leaf itself.
    node = (index & 1) ? hash_pair(sibling, node) : hash_pair(node, sibling);
    index >>= 1;
  }
  return node;
}

bool MerkleInclusion::verify_merkle() const {
  return root_from_branch(txid, branch, index) == merkle_root;
}

std::string to_json(const MerkleInclusion& inclusion) { return wire_json::to_json(inclusion); }

base::Result<MerkleInclusion, wire_json::JsonError> merkle_inclusion_from_json(
    std::string_view text) {
  // The record reader also takes an array of the fields; this form is an object only.
  wire_json::Reader probe(text);
  if (probe.peek() != wire_json::Token::Object)
    return base::fail(probe.unexpected("struct MerkleInclusion"));
  return wire_json::from_json<MerkleInclusion>(text);
}

}  // namespace messenger_registration::proof
