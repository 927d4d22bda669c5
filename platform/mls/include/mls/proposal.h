// Proposals: Add (a key package), Update (a new leaf), Remove (a leaf index), and the kinds this
// layer reads and writes back but does not act on (pre-shared keys, reinitialisation, external
// init, group context extensions), kept as their encoded bodies. Plain values; any thread.
#pragma once

#include <cstdint>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/codec.h"
#include "mls/key_package.h"
#include "mls/leaf_node.h"

namespace mls {

enum class ProposalType : uint16_t {
  Add = 1,
  Update = 2,
  Remove = 3,
  PreSharedKey = 4,
  ReInit = 5,
  ExternalInit = 6,
  GroupContextExtensions = 7,
};

struct Remove {
  uint32_t removed = 0;
  bool operator==(const Remove&) const = default;
};

// The body of a proposal kind this layer does not act on, as it was encoded.
struct OtherProposal {
  base::Bytes body;
  bool operator==(const OtherProposal&) const = default;
};

struct Proposal {
  ProposalType type = ProposalType::Add;
  std::variant<KeyPackage, LeafNode, Remove, OtherProposal> content;

  static Proposal add(KeyPackage key_package) {
    return {ProposalType::Add, std::move(key_package)};
  }
  static Proposal remove(uint32_t leaf) { return {ProposalType::Remove, Remove{leaf}}; }

  void encode(Writer& w) const;
  base::Bytes encoded() const;
  static base::Result<Proposal, Error> decode(Reader& r);
  bool operator==(const Proposal&) const = default;
};

}  // namespace mls
