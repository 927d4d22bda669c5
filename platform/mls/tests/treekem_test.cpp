// TreeKEM against the official treekem vectors (trees of 2 to 8 members, blanks and unmerged
// leaves): every member processes every official UpdatePath to the vector's commit secret and tree
// hash, and every member processes our own UpdatePath from each sender to our commit secret. And
// the path secret chain against the Python model (tests/treekem_model.py).
#include "mls/treekem.h"

#include <gtest/gtest.h>

#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

// One group state as seen by its members: the public tree and context they share, and the private
// keys of each. Both maps are keyed by leaf index and filled together, so an index found in
// members is also in signers.
struct Fixture {
  RatchetTree tree;
  GroupContext context;
  std::map<LeafIndex, TreePrivateKeys> members;
  std::map<LeafIndex, SignatureKeyPair> signers;
};

// Rebuilds the members' private state from the vector. The leaf key is given directly, while a
// parent node comes as a path secret from which the node's key pair is derived. A damaged hex
// text, tree or signing key stops at MUST.
Fixture load_fixture(const testing::Vector& v) {
  Fixture f{MUST(RatchetTree::decode(hex(v["ratchet_tree"]))), {}, {}, {}};
  f.context.group_id = hex(v["group_id"]);
  f.context.epoch = v["epoch"].get<uint64_t>();
  f.context.confirmed_transcript_hash = hex(v["confirmed_transcript_hash"]);
  for (const auto& p : v["leaves_private"]) {
    const LeafIndex index = p["index"].get<LeafIndex>();
    TreePrivateKeys keys(index);
    // Private keys are stored by node index, not leaf index, so the leaf's position has to be
    // converted first: leaf 2 is node 4.
    keys.set(tree_math::node_of(index), hpke::PrivateKey::from(hex(p["encryption_priv"])));
    for (const auto& ps : p["path_secrets"]) {
      keys.set(ps["node"].get<NodeIndex>(), node_key_pair(hex(ps["path_secret"])).private_key);
    }
    // Checks the loaded keys against the public tree here, so that a later failure to process a
    // path is not mistaken for a bad fixture.
    EXPECT_TRUE(keys.consistent_with(f.tree)) << index;
    f.members.emplace(index, std::move(keys));
    f.signers.emplace(index, MUST(SignatureKeyPair::from_private(hex(p["signature_priv"]))));
  }
  return f;
}

// The update paths of one vector are alternatives, not a sequence. Each result comes back as a new
// tree and key set while f stays as loaded, so every path and every receiver starts from the same
// state.
TEST(MlsTreeKem, OfficialUpdatePaths) {
  for (const auto& v : testing::load_vectors("treekem.json")) {
    auto f = load_fixture(v);
    SCOPED_TRACE(f.tree.leaves());
    for (const auto& u : v["update_paths"]) {
      const LeafIndex sender = u["sender"].get<LeafIndex>();
      SCOPED_TRACE(sender);
      auto bytes = hex(u["update_path"]);
      Reader r(bytes);
      auto path = MUST(UpdatePath::decode(r));
      ASSERT_TRUE(r.finish().has_value());
      Writer w;
      path.encode(w);
      EXPECT_EQ(w.bytes(), bytes);
      for (const auto& [index, keys] : f.members) {
        // A sender cannot process its own path; TamperedPathsAreRefused expects InvalidLeafIndex
        // for that.
        if (index == sender) continue;
        auto processed = process_update_path(f.tree, keys, sender, path, f.context, {});
        ASSERT_TRUE(processed.has_value()) << index << ": " << display(processed.error());
        EXPECT_EQ(hex_of(processed->commit_secret.view()), u["commit_secret"].get<std::string>());
        EXPECT_EQ(hex_of(processed->tree.tree_hash()), u["tree_hash_after"].get<std::string>());
        EXPECT_TRUE(processed->keys.consistent_with(processed->tree));
      }
    }
  }
}

// Takes each member in turn as the sender. The sender's result must be consistent in itself, and
// each receiver must then arrive at the same commit secret and the same tree.
TEST(MlsTreeKem, OurUpdatePathsReachEveryMember) {
  for (const auto& v : testing::load_vectors("treekem.json")) {
    auto f = load_fixture(v);
    SCOPED_TRACE(f.tree.leaves());
    for (const auto& [sender, sender_keys] : f.members) {
      auto created =
          MUST(create_update_path(f.tree, sender_keys, f.signers.at(sender), f.context, {}));
      EXPECT_TRUE(created.keys.consistent_with(created.tree));
      EXPECT_TRUE(created.tree.verify_parent_hashes().has_value());
      Writer w;
      // Receivers get the path after a trip through its encoding, so a field lost in writing or
      // reading shows up here too.
      created.path.encode(w);
      Reader r(w.bytes());
      auto path = MUST(UpdatePath::decode(r));
      for (const auto& [index, keys] : f.members) {
        if (index == sender) continue;
        auto processed = process_update_path(f.tree, keys, sender, path, f.context, {});
        ASSERT_TRUE(processed.has_value()) << sender << " to " << index;
        EXPECT_TRUE(processed->commit_secret == created.commit_secret);
        EXPECT_EQ(processed->tree, created.tree);
      }
    }
  }
}

// From tests/treekem_model.py: the first four node keys and the secrets after each, for the first
// path secret 40 41 ... 5f.
const char* const kModelNodeKeys[] = {
    "ae89a5a5bac56abb7d037b03ddce0e8f5a1c0f0b0204d7b59b4dd3bdc79da900",
    "94cccd25ecffcac9f0dbe6f5ed2d457feff9ae87d47672fd47c33f6b1e796e55",
    "fe2037c7a74fdcd7e1bde98df19c7498f1aca360fc3505de5bb0449a5e391d43",
    "d83edcdbbcdba2c8900170773c52590aac9bbcd0511f0922dfda2ad3cd7dae68"};
// Entry i is the commit secret of a path with i + 1 nodes, the chain's next step after the last
// node key.
const char* const kModelCommitSecrets[] = {
    "91cd0e4a9d38171e5ab1d36c93f44d3b141b7702a99b4b9afd8660a9ff014195",
    "f366b4ff9c343455a48ba32a3a766e639ba9853f80d131807b20d649af6c46ab",
    "6f685a6689a5109e5113de59a754074e1df05b76d2b74bcc07fee6a56b628df3",
    "c08513772cfed99f39b18914d52607284d5f9f9de3235c396e22f61ac1f4e170"};

// With the first path secret fixed, the chain no longer depends on the sender or the tree; only
// its length does. A path of three nodes is therefore checked against node keys 0 to 2 and commit
// secret 2.
TEST(MlsTreeKem, PathSecretChainAgreesWithTheModel) {
  base::Bytes first;
  for (uint8_t b = 0x40; b < 0x60; ++b) first.push_back(b);
  for (const auto& v : testing::load_vectors("treekem.json")) {
    auto f = load_fixture(v);
    for (const auto& [sender, keys] : f.members) {
      auto created =
          MUST(create_update_path(f.tree, keys, f.signers.at(sender), f.context, {}, first));
      const size_t n = created.path.nodes.size();
      // Must stop the test before the tables are read: they have four entries, and n - 1 would
      // wrap around for an empty path.
      ASSERT_TRUE(n >= 1 && n <= 4);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(hex_of(created.path.nodes[i].encryption_key), kModelNodeKeys[i]);
      }
      EXPECT_EQ(hex_of(created.commit_secret.view()), kModelCommitSecrets[n - 1]);
    }
  }
}

// Each case spoils one thing in a valid path and names the error expected for it. Some changes
// break more than one rule, so the expected errors also pin which check reports first.
TEST(MlsTreeKem, TamperedPathsAreRefused) {
  const auto v = testing::load_vectors("treekem.json")[2];  // four members
  auto f = load_fixture(v);
  const auto& u = v["update_paths"][0];
  const LeafIndex sender = u["sender"].get<LeafIndex>();
  auto bytes = hex(u["update_path"]);
  Reader r(bytes);
  const auto path = MUST(UpdatePath::decode(r));
  // Any member but the sender will do as the receiver. The references point into f.members, which
  // must stay unchanged while they are used.
  const auto& [receiver, keys] = *std::find_if(f.members.begin(), f.members.end(),
                                               [&](const auto& m) { return m.first != sender; });

  struct Case {
    const char* name;
    UpdatePath path;
    Error error;
  };
  std::vector<Case> cases;
  auto key_changed = path;
  // The sender's leaf is bound to the path keys through the parent hashes, so a single flipped bit
  // in the last key breaks that link.
  key_changed.nodes.back().encryption_key.back() ^= 1;
  cases.push_back({"a path key changed", key_changed, Error::ParentHashMismatch});
  auto key_reused = path;
  // This replaces a path key as well, yet InvalidPath is expected and not ParentHashMismatch: the
  // duplicate key has to be noticed before the parent hashes are compared.
  key_reused.nodes.back().encryption_key = f.tree.leaf(receiver)->encryption_key;
  cases.push_back({"a path key that another member holds", key_reused, Error::InvalidPath});
  auto node_dropped = path;
  node_dropped.nodes.pop_back();
  cases.push_back({"a path node dropped", node_dropped, Error::InvalidPath});
  auto resigned = path;
  resigned.leaf_node.signature.back() ^= 1;
  cases.push_back({"leaf signature broken", resigned, Error::InvalidSignature});
  auto wrong_source = path;
  // The source is part of what the leaf signature covers, so the signature no longer fits either;
  // the source must be refused first for InvalidPath to come out.
  wrong_source.leaf_node.source = LeafNodeSource::Update;
  cases.push_back({"leaf not from a commit", wrong_source, Error::InvalidPath});
  auto ciphertext_changed = path;
  // A receiver opens just one of the ciphertexts, so all of them are changed to be sure of hitting
  // it. Neither the leaf signature nor the parent hashes cover them, and the damage shows only at
  // decryption.
  for (auto& n : ciphertext_changed.nodes)
    for (auto& ct : n.encrypted_path_secret) ct.ciphertext[0] ^= 1;
  cases.push_back({"ciphertexts changed", ciphertext_changed, Error::DecryptionFailed});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto processed = process_update_path(f.tree, keys, sender, c.path, f.context, {});
    ASSERT_FALSE(processed.has_value());
    EXPECT_EQ(processed.error(), c.error);
  }
  EXPECT_EQ(process_update_path(f.tree, f.members.at(sender), sender, path, f.context, {}).error(),
            Error::InvalidLeafIndex);
}

}  // namespace
}  // namespace mls
