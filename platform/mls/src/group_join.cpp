// Joining a group from a welcome: its secrets opened with one of our key packages, the group's
// information checked against the tree, and the joiner's keys for the path (mls/group.h); and
// the welcome that a commit sends the members it adds (group_steps.h).
#include "group_state.h"
#include "group_steps.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/key_schedule.h"
#include "mls/welcome.h"

namespace mls {

namespace tm = tree_math;
using group_detail::bytes_of;
using group_detail::schedule;

namespace group_detail {

// The group information is sealed once for all new members, under a key derived from the joiner
// secret. Each member then gets that joiner secret encrypted to the init key of its own key
// package.
base::Result<base::Bytes, Error> welcome_for(
    const GroupContext& context, const CreatedPath& created, base::ByteView confirmation_tag,
    LeafIndex committer, const SignatureKeyPair& signer, const std::vector<Proposal>& proposals,
    const std::set<LeafIndex>& added, const base::SecretBytes& joiner) {
  auto welcome_key_secret = welcome_secret(joiner.view(), no_psk_secret());
  // The tree travels inside the group information, so join() needs no out-of-band tree for these
  // welcomes.
  GroupInfo info{context,
                 {Extension{kExtensionRatchetTree, created.tree.encode()}},
                 base::Bytes(confirmation_tag.begin(), confirmation_tag.end()),
                 committer,
                 {}};
  // Signing has to come before encoding. join() verifies the signature with the key found at the
  // committer's leaf.
  info.sign(signer);
  Writer info_bytes;
  info.encode(info_bytes);
  Welcome welcome;
  // Sealed before the loop because the ciphertext is an input to each member's encryption below,
  // which ties the secrets to this group information.
  welcome.encrypted_group_info =
      aead_seal(welcome_key(welcome_key_secret.view()).view(),
                welcome_nonce(welcome_key_secret.view()).view(), {}, info_bytes.bytes());
  for (const auto& p : proposals) {
    if (p.type != ProposalType::Add) continue;
    const auto& kp = std::get<KeyPackage>(p.content);
    std::optional<LeafIndex> leaf;
    // Finds the leaf an add was given by comparing leaf nodes. apply() refuses repeated keys, so
    // one leaf at most matches; `added` must come from the same proposals, or `leaf` stays empty
    // when it is read below.
    for (LeafIndex l : added) {
      if (*created.tree.leaf(l) == kp.leaf_node) leaf = l;
    }
    GroupSecrets secrets{joiner.clone(), {}, {}};
    // A new member gets the path secret of the lowest node it shares with the committer. With four
    // leaves, committer 0 and new leaf 3 are nodes 0 and 6 and meet at the root, node 3; new leaf
    // 1 is node 2 and meets the committer at node 1.
    const NodeIndex ancestor = tm::common_ancestor(tm::node_of(*leaf), tm::node_of(committer));
    secrets.path_secret = created.path_secrets.at(ancestor).clone();
    const auto ref = kp.ref();
    welcome.secrets.push_back(EncryptedGroupSecrets{
        bytes_of(ref), TRY(encrypt_with_label(kp.init_key, "Welcome", welcome.encrypted_group_info,
                                              secrets.encode().view()))});
  }
  return MlsMessage{std::move(welcome)}.encode();
}

}  // namespace group_detail

// Nothing is written to the provider until every check has passed, so a failed join leaves the key
// package in place.
base::Result<Group, Error> Group::join(Provider& provider, base::ByteView welcome_bytes,
                                       GroupConfig config, const RatchetTree* out_of_band_tree) {
  auto message = TRY(MlsMessage::decode(welcome_bytes));
  const auto* welcome = std::get_if<Welcome>(&message.message);
  if (!welcome || welcome->cipher_suite != kCipherSuite) return base::fail(Error::InvalidValue);

  // The first of our key packages that the Welcome names.
  std::optional<KeyPackageSecrets> mine;
  for (const auto& s : welcome->secrets) {
    if ((mine = key_package_secrets(provider, s.new_member))) break;
  }
  if (!mine) return base::fail(Error::NoMatchingKeyPackage);
  const auto reference = mine->key_package.ref();
  auto secrets = TRY(open_group_secrets(*welcome, reference, mine->init_key.view()));
  // schedule() takes only a joiner secret and a context, so a welcome that depends on pre-shared
  // keys could not be followed.
  if (!secrets.psk_ids.empty()) return base::fail(Error::UnsupportedProposal);
  auto info = TRY(open_group_info(*welcome, secrets));
  const GroupContext& context = info.group_context;
  if (context.version != kProtocolVersion || context.cipher_suite != kCipherSuite)
    return base::fail(Error::InvalidValue);
  // Checked before any state is built, since save() would otherwise write over the group already
  // stored under this id.
  if (provider.read(group_storage_key(context.group_id))) return base::fail(Error::GroupExists);

  std::optional<RatchetTree> tree;
  // A tree in the welcome wins over the one the caller passes, which is used only when the
  // extension is absent.
  if (const Extension* e = info.extension(kExtensionRatchetTree)) {
    tree = TRY(RatchetTree::decode(e->data));
  } else if (out_of_band_tree) {
    tree = *out_of_band_tree;
  } else {
    return base::fail(Error::MissingRatchetTree);
  }
  // The hash ties the tree to the context. It comes first because the signer's key, used below to
  // verify the group information, is read from this tree.
  if (bytes_of(tree->tree_hash()) != context.tree_hash) return base::fail(Error::TreeHashMismatch);
  TRY(tree->verify_parent_hashes());
  TRY(tree->verify_leaf_signatures(context.group_id));
  const LeafNode* signer_leaf = tree->leaf(info.signer);
  if (!signer_leaf) return base::fail(Error::UnknownSender);
  TRY(info.verify(signer_leaf->signature_key));

  std::optional<LeafIndex> own;
  // The welcome does not say which leaf is ours, so the whole leaf node is compared with the one
  // in our key package.
  for (LeafIndex l = 0; l < tree->leaves() && !own; ++l) {
    if (const LeafNode* leaf = tree->leaf(l); leaf && *leaf == mine->key_package.leaf_node) own = l;
  }
  if (!own) return base::fail(Error::NoMatchingKeyPackage);
  // Without the signature key pair the member could neither commit nor propose, so the join stops
  // before anything is stored.
  if (!provider.signer(mine->key_package.leaf_node.signature_key))
    return base::fail(Error::MissingSigner);

  TreePrivateKeys keys(*own);
  keys.set(tm::node_of(*own), mine->encryption_key.clone());
  // The secret is optional, as a commit of adds alone may carry no path. Then the member starts
  // with the private key of its leaf only.
  if (secrets.path_secret) {
    const NodeIndex ancestor = tm::common_ancestor(tm::node_of(*own), tm::node_of(info.signer));
    TRY(keys.implant(*tree, ancestor, secrets.path_secret->view()));
  }
  auto next = schedule(secrets.joiner_secret.view(), context);
  // An equal tag shows that the committer reached the same epoch secrets from the same joiner
  // secret and context.
  if (!base::constant_time_equal(next.confirmation_tag, info.confirmation_tag))
    return base::fail(Error::ConfirmationMismatch);

  // Read before the tree is moved: the initializers below run left to right, so `*tree` is already
  // moved from when SecretTree is built.
  const uint32_t leaves = tree->leaves();
  auto state = std::make_unique<GroupState>(EpochState{
      context, std::move(*tree),
      SecretTree(next.secrets.encryption_secret.view(), leaves, config.limits),
      std::move(next.secrets.sender_data_secret), std::move(next.secrets.membership_key)});
  state->config = config;
  state->keys = std::move(keys);
  state->signature_key = mine->key_package.leaf_node.signature_key;
  state->interim_transcript_hash = std::move(next.interim_transcript_hash);
  state->init_secret = std::move(next.secrets.init_secret);
  state->exporter_secret = std::move(next.secrets.exporter_secret);
  state->epoch_authenticator = std::move(next.secrets.epoch_authenticator);

  Group group(provider, std::move(state));
  group.save();
  // Removed only after the group is saved. In the other order, an interruption between the two
  // would lose both the key package and the group.
  remove_key_package(provider, reference);
  return group;
}

}  // namespace mls
