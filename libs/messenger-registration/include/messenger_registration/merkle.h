// Merkle inclusion of a transaction in a block: the branch walk up to the root and the
// inclusion record that registration proofs keep, with its JSON form. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/error.h"

namespace messenger_registration::proof {

using Hash32 = std::array<uint8_t, 32>;

// The root reached from `leaf` through `branch` (siblings from the leaf level up); bit k of
// `index` says whether the node at level k is a right child. Bits above the branch are ignored.
Hash32 root_from_branch(const Hash32& leaf, std::span<const Hash32> branch, uint32_t index);

struct MerkleInclusion {
  static constexpr std::string_view kJsonName = "MerkleInclusion";

  Hash32 txid{};  // internal order, as every hash here
  std::vector<Hash32> branch;
  uint32_t index = 0;
  Hash32 merkle_root{};
  uint64_t height = 0;  // of the block holding the transaction

  // The branch leads from `txid` to `merkle_root`.
  bool verify_merkle() const;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("branch", branch);
    v("index", index);
    v("merkle_root", merkle_root);
    v("height", height);
  }
  bool operator==(const MerkleInclusion&) const = default;
};

// {"txid":[32 numbers],"branch":[[…],…],"index":n,"merkle_root":[…],"height":n}.
std::string to_json(const MerkleInclusion& inclusion);
base::Result<MerkleInclusion, wire_json::JsonError> merkle_inclusion_from_json(
    std::string_view text);

}  // namespace messenger_registration::proof
