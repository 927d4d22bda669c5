// TreeKEM: the private keys a member holds in the ratchet tree, and the UpdatePath with which a
// committer refreshes its leaf and direct path and shares the new path secrets with the members
// below each copath node. Both operations work on a copy of the tree and return the tree after
// the path, so a failure leaves the caller's state untouched. Plain values; one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "hpke/hpke.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/key_schedule.h"
#include "mls/leaf_node.h"
#include "mls/ratchet_tree.h"

namespace mls {

struct UpdatePathNode {
  base::Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;

  void encode(Writer& w) const;
  static base::Result<UpdatePath, Error> decode(Reader& r);
  bool operator==(const UpdatePath&) const = default;
};

// The key pair of a parent node whose path secret is given.
hpke::KeyPair node_key_pair(base::ByteView path_secret);

// The HPKE private keys of one member: its leaf's and those of the parents above it it knows.
class TreePrivateKeys {
 public:
  explicit TreePrivateKeys(LeafIndex leaf) : leaf_(leaf) {}

  LeafIndex leaf() const { return leaf_; }
  const hpke::PrivateKey* key(NodeIndex node) const;
  void set(NodeIndex node, hpke::PrivateKey key) { keys_[node] = std::move(key); }
  // Derives the keys of `node` and of each non-blank node above it from `path_secret`, checking
  // each against the tree's public key; returns the path secret after the last (the commit secret
  // when the chain reaches the root).
  base::Result<base::SecretBytes, Error> implant(const RatchetTree& tree, NodeIndex node,
                                                 base::ByteView path_secret);
  // Drops the keys of nodes that are blank in `tree` or beyond its width.
  void forget_blank(const RatchetTree& tree);
  // Every key held matches the public key of its node in `tree`.
  bool consistent_with(const RatchetTree& tree) const;
  TreePrivateKeys clone() const;
  const std::map<NodeIndex, hpke::PrivateKey>& all() const { return keys_; }

 private:
  LeafIndex leaf_;
  std::map<NodeIndex, hpke::PrivateKey> keys_;
};

struct CreatedPath {
  RatchetTree tree;
  TreePrivateKeys keys;
  UpdatePath path;
  base::SecretBytes commit_secret;
  // The path secret of each node of the committer's filtered direct path, for Welcome messages.
  std::map<NodeIndex, base::SecretBytes> path_secrets;
};

struct ProcessedPath {
  RatchetTree tree;
  TreePrivateKeys keys;
  base::SecretBytes commit_secret;
};

// Creates an UpdatePath for the committer at `keys.leaf()` over `tree` (proposals applied):
// a fresh leaf key, path secrets from `first_path_secret` (random when empty), the new leaf
// signed with `signer`, and each path secret encrypted to the copath resolution without the
// `added` leaves, under `context` with its tree hash set to the tree after the path.
base::Result<CreatedPath, Error> create_update_path(
    const RatchetTree& tree, const TreePrivateKeys& keys, const SignatureKeyPair& signer,
    GroupContext context, const std::set<LeafIndex>& added, base::ByteView first_path_secret = {});

// Applies the UpdatePath of `sender` for the member holding `keys`: checks the new leaf (commit
// source, signature, parent hash), merges the path, decrypts the path secret meant for this
// member and checks every derived public key.
base::Result<ProcessedPath, Error> process_update_path(const RatchetTree& tree,
                                                       const TreePrivateKeys& keys,
                                                       LeafIndex sender, const UpdatePath& path,
                                                       GroupContext context,
                                                       const std::set<LeafIndex>& added);

}  // namespace mls
