/*
 * Creates and applies the key updates a committing member sends for its path to the root of the
 * ratchet tree. Each path secret yields its node's key pair and, by a second derivation, the
 * secret of the next path node; the value after the last node is the commit secret. The sender
 * encrypts each path secret to the subtree hanging off that node, and a receiver opens one and
 * derives the rest upward. Both sides first merge the new public keys into a copy of the tree,
 * because its hash enters the encryption context.
 */
#include "mls/treekem.h"

#include <algorithm>

namespace mls {

namespace tm = tree_math;

namespace {

base::SecretBytes next_path_secret(base::ByteView path_secret) {
  return derive_secret(path_secret, "path");
}

// The four-iterator form of std::equal also compares lengths, so a key that is only a prefix of
// another does not match.
bool same(base::ByteView a, base::ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The "node" label keeps this derivation apart from the "path" one, so both can start from the
// same path secret.
hpke::KeyPair node_key_pair(base::ByteView path_secret) {
  auto node_secret = derive_secret(path_secret, "node");
  return derive_hpke_key_pair(node_secret.view());
}

void UpdatePath::encode(Writer& w) const {
  leaf_node.encode(w);
  w.vector([&](Writer& inner) {
    for (const auto& node : nodes) {
      inner.opaque(node.encryption_key);
      inner.vector([&](Writer& cts) {
        for (const auto& ct : node.encrypted_path_secret) ct.encode(cts);
      });
    }
  });
}

base::Result<UpdatePath, Error> UpdatePath::decode(Reader& r) {
  UpdatePath p;
  p.leaf_node = TRY(LeafNode::decode(r));
  p.nodes =
      TRY(read_vector<UpdatePathNode>(r, [](Reader& in) -> base::Result<UpdatePathNode, Error> {
        UpdatePathNode node;
        node.encryption_key = TRY(in.opaque_bytes());
        node.encrypted_path_secret = TRY(read_vector<HpkeCiphertext>(in, HpkeCiphertext::decode));
        return node;
      }));
  return p;
}

const hpke::PrivateKey* TreePrivateKeys::key(NodeIndex node) const {
  auto it = keys_.find(node);
  return it == keys_.end() ? nullptr : &it->second;
}

// Walks from node to the root, storing the private key of each non-blank node. A blank node is
// skipped without advancing the secret, which keeps the chain in step with a sender that derives
// one secret per filtered path node. What is returned is the secret one step past the last stored
// node, that is, the commit secret.
base::Result<base::SecretBytes, Error> TreePrivateKeys::implant(const RatchetTree& tree,
                                                                NodeIndex node,
                                                                base::ByteView path_secret) {
  base::SecretBytes secret(path_secret);
  std::vector<NodeIndex> chain{node};
  for (NodeIndex p : tm::direct_path(node, tree.leaves())) chain.push_back(p);
  for (NodeIndex n : chain) {
    if (tree.blank(n)) continue;
    auto pair = node_key_pair(secret.view());
    // The tree must already hold the sender's new public keys; a mismatch means the published key
    // was not derived from this secret. Keys stored earlier in the walk stay, so callers that need
    // all or nothing work on a clone.
    if (!same(pair.public_key, tree.public_key(n))) return base::fail(Error::InvalidPath);
    keys_[n] = std::move(pair.private_key);
    secret = next_path_secret(secret.view());
  }
  return secret;
}

void TreePrivateKeys::forget_blank(const RatchetTree& tree) {
  std::erase_if(keys_, [&](const auto& entry) {
    // The width test comes first because a tree that shrank may no longer have this index.
    return entry.first >= tree.width() || tree.blank(entry.first);
  });
}

bool TreePrivateKeys::consistent_with(const RatchetTree& tree) const {
  for (const auto& [node, key] : keys_) {
    if (node >= tree.width() || tree.blank(node)) return false;
    auto pub = hpke::public_key_of(key.view());
    if (!pub || !same(*pub, tree.public_key(node))) return false;
  }
  return true;
}

TreePrivateKeys TreePrivateKeys::clone() const {
  TreePrivateKeys out(leaf_);
  for (const auto& [node, key] : keys_) out.keys_[node] = key.clone();
  return out;
}

base::Result<CreatedPath, Error> create_update_path(
    const RatchetTree& tree, const TreePrivateKeys& keys, const SignatureKeyPair& signer,
    GroupContext context, const std::set<LeafIndex>& added, base::ByteView first_path_secret) {
  const LeafIndex own = keys.leaf();
  const LeafNode* old_leaf = tree.leaf(own);
  if (!old_leaf) return base::fail(Error::InvalidLeafIndex);

  // Tree and keys are copied, so the caller's state is unchanged if a later step fails.
  CreatedPath out{tree, keys.clone(), {}, {}, {}};
  const auto path = tree.filtered_direct_path(own);
  base::SecretBytes secret =
      first_path_secret.empty() ? random_secret(kHashSize) : base::SecretBytes(first_path_secret);
  std::vector<base::Bytes> public_keys;
  std::vector<base::SecretBytes> secrets;
  for (NodeIndex n : path) {
    auto pair = node_key_pair(secret.view());
    public_keys.emplace_back(pair.public_key.begin(), pair.public_key.end());
    out.keys.set(n, std::move(pair.private_key));
    out.path_secrets[n] = secret.clone();
    secrets.push_back(secret.clone());
    // With two path nodes the secrets are s0 and s1 and the commit secret is s2; with an empty
    // path the first secret itself becomes the commit secret.
    secret = next_path_secret(secret.view());
  }
  out.commit_secret = std::move(secret);

  auto leaf_pair = hpke::generate_key_pair();
  LeafNode leaf = *old_leaf;
  leaf.encryption_key.assign(leaf_pair.public_key.begin(), leaf_pair.public_key.end());
  leaf.source = LeafNodeSource::Commit;
  leaf.lifetime = {};
  // Merging returns the parent hash that the new leaf must carry, so it has to come before
  // signing, and the signed leaf has to be in the tree before the tree hash is taken.
  leaf.parent_hash = out.tree.merge_path(own, public_keys);
  leaf.sign(signer, context.group_id, own);
  out.tree.set_leaf(own, leaf);
  out.keys.set(tm::node_of(own), std::move(leaf_pair.private_key));
  out.keys.forget_blank(out.tree);

  const Hash tree_hash = out.tree.tree_hash();
  context.tree_hash.assign(tree_hash.begin(), tree_hash.end());
  const auto context_bytes = context.encoded();

  out.path.leaf_node = std::move(leaf);
  for (size_t i = 0; i < path.size(); ++i) {
    UpdatePathNode node{public_keys[i], {}};
    const NodeIndex copath = RatchetTree::copath_child(path[i], tm::node_of(own));
    // One ciphertext is added per resolution node, in resolution order. The receiver finds its own
    // by that index, so both sides must use the same order and the same added set.
    for (NodeIndex r : out.tree.resolution(copath, added)) {
      node.encrypted_path_secret.push_back(TRY(encrypt_with_label(
          out.tree.public_key(r), "UpdatePathNode", context_bytes, secrets[i].view())));
    }
    out.path.nodes.push_back(std::move(node));
  }
  return out;
}

// Checks the sender's path against the current tree, merges it into a copy, then opens the one
// path secret meant for this member and derives the rest. The inputs are not modified, so a
// failure at any step leaves the caller in the old epoch.
base::Result<ProcessedPath, Error> process_update_path(const RatchetTree& tree,
                                                       const TreePrivateKeys& keys,
                                                       LeafIndex sender, const UpdatePath& path,
                                                       GroupContext context,
                                                       const std::set<LeafIndex>& added) {
  const LeafIndex own = keys.leaf();
  if (sender == own || !tree.leaf(sender) || !tree.leaf(own))
    return base::fail(Error::InvalidLeafIndex);
  const LeafNode& leaf = path.leaf_node;
  if (leaf.source != LeafNodeSource::Commit) return base::fail(Error::InvalidPath);
  TRY(leaf.verify(context.group_id, sender));

  const auto fdp = tree.filtered_direct_path(sender);
  if (path.nodes.size() != fdp.size()) return base::fail(Error::InvalidPath);
  std::vector<base::Bytes> public_keys;
  for (const auto& node : path.nodes) {
    if (node.encryption_key.size() != hpke::kPublicKeySize) return base::fail(Error::InvalidKey);
    public_keys.push_back(node.encryption_key);
  }

  // The new keys may not repeat a key of another member or node.
  for (NodeIndex n = 0; n < tree.width(); ++n) {
    // The scan runs before the merge, so keys the sender's path nodes hold now also count as
    // repeats. Only the sender's own leaf is exempt, which lets it keep its signature key.
    if (tree.blank(n) || n == tm::node_of(sender)) continue;
    const auto key = tree.public_key(n);
    if (same(key, leaf.encryption_key) ||
        std::any_of(public_keys.begin(), public_keys.end(),
                    [&](const base::Bytes& k) { return same(key, k); }))
      return base::fail(Error::InvalidPath);
    if (tm::is_leaf(n) && same(tree.leaf(tm::leaf_of(n))->signature_key, leaf.signature_key))
      return base::fail(Error::InvalidPath);
  }

  ProcessedPath out{tree, keys.clone(), {}};
  const auto expected_parent_hash = out.tree.merge_path(sender, public_keys);
  if (leaf.parent_hash != expected_parent_hash) return base::fail(Error::ParentHashMismatch);
  out.tree.set_leaf(sender, leaf);
  // Merging can blank nodes; dropping their keys now keeps the search below from picking an
  // outdated one.
  out.keys.forget_blank(out.tree);

  // The lowest path node whose copath subtree holds this member, and the resolution node whose
  // private key this member has.
  const NodeIndex own_node = tm::node_of(own);
  // In a full tree of four leaves, with sender leaf 0 (node 0) and own leaf 3 (node 6), the path
  // is 1, 3. The copath child of 1 is 2, which does not hold node 6; that of 3 is 5, which does,
  // so k = 1.
  size_t k = 0;
  while (k < fdp.size() &&
         !tm::is_under(own_node, RatchetTree::copath_child(fdp[k], tm::node_of(sender))))
    ++k;
  if (k == fdp.size()) return base::fail(Error::InvalidPath);
  const auto resolution =
      out.tree.resolution(RatchetTree::copath_child(fdp[k], tm::node_of(sender)), added);
  // Every node's ciphertext count is checked, not just the one used here, and this also keeps
  // index j within the list read below.
  for (size_t i = 0; i < fdp.size(); ++i) {
    const auto r =
        out.tree.resolution(RatchetTree::copath_child(fdp[i], tm::node_of(sender)), added);
    if (path.nodes[i].encrypted_path_secret.size() != r.size())
      return base::fail(Error::InvalidPath);
  }
  size_t j = 0;
  while (j < resolution.size() && !out.keys.key(resolution[j])) ++j;
  if (j == resolution.size()) return base::fail(Error::InvalidPath);

  // The sender encrypted under the hash of the merged tree, so the context must be rebuilt from
  // the same state or decryption fails.
  const Hash tree_hash = out.tree.tree_hash();
  context.tree_hash.assign(tree_hash.begin(), tree_hash.end());
  auto path_secret =
      TRY(decrypt_with_label(out.keys.key(resolution[j])->view(), "UpdatePathNode",
                             context.encoded(), path.nodes[k].encrypted_path_secret[j]));
  out.commit_secret = TRY(out.keys.implant(out.tree, fdp[k], path_secret.view()));
  return out;
}

}  // namespace mls
