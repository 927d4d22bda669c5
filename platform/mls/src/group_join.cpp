// Joining a group from a welcome: its secrets opened with one of our key packages, the group's
// information checked against the tree, and the joiner's keys for the path (mls/group.h).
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
  if (!secrets.psk_ids.empty()) return base::fail(Error::UnsupportedProposal);
  auto info = TRY(open_group_info(*welcome, secrets));
  const GroupContext& context = info.group_context;
  if (context.version != kProtocolVersion || context.cipher_suite != kCipherSuite)
    return base::fail(Error::InvalidValue);
  if (provider.read(group_storage_key(context.group_id))) return base::fail(Error::GroupExists);

  std::optional<RatchetTree> tree;
  if (const Extension* e = info.extension(kExtensionRatchetTree)) {
    tree = TRY(RatchetTree::decode(e->data));
  } else if (out_of_band_tree) {
    tree = *out_of_band_tree;
  } else {
    return base::fail(Error::MissingRatchetTree);
  }
  if (bytes_of(tree->tree_hash()) != context.tree_hash) return base::fail(Error::TreeHashMismatch);
  TRY(tree->verify_parent_hashes());
  TRY(tree->verify_leaf_signatures(context.group_id));
  const LeafNode* signer_leaf = tree->leaf(info.signer);
  if (!signer_leaf) return base::fail(Error::UnknownSender);
  TRY(info.verify(signer_leaf->signature_key));

  std::optional<LeafIndex> own;
  for (LeafIndex l = 0; l < tree->leaves() && !own; ++l) {
    if (const LeafNode* leaf = tree->leaf(l); leaf && *leaf == mine->key_package.leaf_node) own = l;
  }
  if (!own) return base::fail(Error::NoMatchingKeyPackage);
  if (!provider.signer(mine->key_package.leaf_node.signature_key))
    return base::fail(Error::MissingSigner);

  TreePrivateKeys keys(*own);
  keys.set(tm::node_of(*own), mine->encryption_key.clone());
  if (secrets.path_secret) {
    const NodeIndex ancestor = tm::common_ancestor(tm::node_of(*own), tm::node_of(info.signer));
    TRY(keys.implant(*tree, ancestor, secrets.path_secret->view()));
  }
  auto next = schedule(secrets.joiner_secret.view(), context);
  if (!base::constant_time_equal(next.confirmation_tag, info.confirmation_tag))
    return base::fail(Error::ConfirmationMismatch);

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
  remove_key_package(provider, reference);
  return group;
}

}  // namespace mls
