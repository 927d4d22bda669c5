#include "mls/group.h"

#include <algorithm>
#include <set>

#include "group_state.h"
#include "mls/framing.h"
#include "mls/key_schedule.h"
#include "mls/welcome.h"

namespace mls {

namespace tm = tree_math;

namespace {

constexpr size_t kGroupIdSize = 16;

base::Bytes bytes_of(const Hash& h) { return base::Bytes(h.begin(), h.end()); }

// The epoch after a commit or a join: its key schedule from the joiner secret.
struct NextEpoch {
  EpochSecrets secrets;
  base::Bytes confirmation_tag;
  base::Bytes interim_transcript_hash;
};

NextEpoch schedule(base::ByteView joiner, const GroupContext& context) {
  auto secrets = epoch_secrets(joiner, no_psk_secret(), context.encoded());
  auto tag = confirmation_tag(secrets.confirmation_key.view(), context.confirmed_transcript_hash);
  auto interim = interim_transcript_hash(context.confirmed_transcript_hash, tag);
  return {std::move(secrets), std::move(tag), bytes_of(interim)};
}

// Moves `state` into the epoch `context` with the tree and keys it already holds.
void enter_epoch(GroupState& state, GroupContext context, RatchetTree tree, NextEpoch next) {
  if (state.config.past_epochs > 0) {
    state.past.push_back(std::move(state.epoch));
    if (state.past.size() > state.config.past_epochs) state.past.erase(state.past.begin());
  }
  const uint32_t leaves = tree.leaves();
  state.epoch = EpochState{
      std::move(context), std::move(tree),
      SecretTree(next.secrets.encryption_secret.view(), leaves, state.config.limits),
      std::move(next.secrets.sender_data_secret), std::move(next.secrets.membership_key)};
  state.interim_transcript_hash = std::move(next.interim_transcript_hash);
  state.init_secret = std::move(next.secrets.init_secret);
  state.exporter_secret = std::move(next.secrets.exporter_secret);
  state.epoch_authenticator = std::move(next.secrets.epoch_authenticator);
  state.proposals.clear();
  state.pending_commit.reset();
}

GroupContext next_context(const GroupContext& current, const RatchetTree& tree,
                          base::ByteView confirmed) {
  GroupContext c = current;
  c.epoch = current.epoch + 1;
  c.tree_hash = bytes_of(tree.tree_hash());
  c.confirmed_transcript_hash.assign(confirmed.begin(), confirmed.end());
  return c;
}

bool needs_path(const std::vector<Proposal>& proposals) {
  if (proposals.empty()) return true;
  return std::any_of(proposals.begin(), proposals.end(),
                     [](const Proposal& p) { return p.type != ProposalType::Add; });
}

struct Applied {
  std::set<LeafIndex> removed;
  std::set<LeafIndex> added;
};

// Applies removes, then adds, to `tree`.
base::Result<Applied, Error> apply(RatchetTree& tree, LeafIndex committer,
                                   const std::vector<Proposal>& proposals) {
  std::set<LeafIndex> removed;
  for (const auto& p : proposals) {
    if (p.type != ProposalType::Remove) continue;
    const LeafIndex leaf = std::get<Remove>(p.content).removed;
    if (!tree.leaf(leaf) || leaf == committer || !removed.insert(leaf).second)
      return base::fail(Error::InvalidCommit);
  }
  for (LeafIndex leaf : removed) tree.remove_leaf(leaf);
  std::set<LeafIndex> added;
  std::set<base::Bytes> keys;
  for (LeafIndex l = 0; l < tree.leaves(); ++l) {
    if (const LeafNode* leaf = tree.leaf(l)) {
      keys.insert(leaf->encryption_key);
      keys.insert(leaf->signature_key);
    }
  }
  for (const auto& p : proposals) {
    if (p.type != ProposalType::Add) continue;
    const auto& kp = std::get<KeyPackage>(p.content);
    TRY(verify_key_package(kp, std::nullopt));
    if (!keys.insert(kp.leaf_node.encryption_key).second ||
        !keys.insert(kp.leaf_node.signature_key).second)
      return base::fail(Error::InvalidCommit);
    added.insert(tree.add_leaf(kp.leaf_node));
  }
  return Applied{std::move(removed), std::move(added)};
}

base::Result<void, Error> supported(const Proposal& p) {
  if (p.type != ProposalType::Add && p.type != ProposalType::Remove)
    return base::fail(Error::UnsupportedProposal);
  return base::ok();
}

}  // namespace

StagedCommit::StagedCommit(std::unique_ptr<GroupState> state) : state_(std::move(state)) {}
StagedCommit::StagedCommit(StagedCommit&&) noexcept = default;
StagedCommit& StagedCommit::operator=(StagedCommit&&) noexcept = default;
StagedCommit::~StagedCommit() = default;
bool StagedCommit::removes_self() const { return !state_->active; }
uint64_t StagedCommit::epoch() const { return state_->epoch.context.epoch; }

Group::Group(Provider& provider, std::unique_ptr<GroupState> state)
    : provider_(&provider), state_(std::move(state)) {}
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

void Group::save() const {
  auto bytes = state_->encode();
  provider_->write(group_storage_key(state_->epoch.context.group_id), bytes);
  base::wipe(bytes.data(), bytes.size());
}

base::Result<Group, Error> Group::create(Provider& provider, const Credential& credential,
                                         const SignatureKeyPair& signer, uint64_t now,
                                         GroupConfig config) {
  auto encryption = hpke::generate_key_pair();
  const LeafNode leaf = LeafNode::fresh(encryption.public_key, credential, signer, now);

  GroupContext context;
  context.group_id = random_bytes(kGroupIdSize);
  if (provider.read(group_storage_key(context.group_id))) return base::fail(Error::GroupExists);
  RatchetTree tree(leaf);
  context.tree_hash = bytes_of(tree.tree_hash());
  auto initial_init = random_secret(kHashSize);
  auto joiner = joiner_secret(initial_init.view(), base::Bytes(kHashSize, 0), context.encoded());
  auto next = schedule(joiner.view(), context);

  auto state = std::make_unique<GroupState>(EpochState{
      context, tree, SecretTree(next.secrets.encryption_secret.view(), 1, config.limits), {}, {}});
  state->config = config;
  state->keys = TreePrivateKeys(0);
  state->keys.set(0, std::move(encryption.private_key));
  state->signature_key = leaf.signature_key;
  state->epoch.sender_data_secret = std::move(next.secrets.sender_data_secret);
  state->epoch.membership_key = std::move(next.secrets.membership_key);
  state->interim_transcript_hash = std::move(next.interim_transcript_hash);
  state->init_secret = std::move(next.secrets.init_secret);
  state->exporter_secret = std::move(next.secrets.exporter_secret);
  state->epoch_authenticator = std::move(next.secrets.epoch_authenticator);

  provider.store_signer(signer);
  Group group(provider, std::move(state));
  group.save();
  return group;
}

base::Result<Group, Error> Group::load(Provider& provider, base::ByteView group_id) {
  auto bytes = provider.read(group_storage_key(group_id));
  if (!bytes) return base::fail(Error::GroupNotFound);
  auto state = TRY(GroupState::decode(*bytes));
  if (state->epoch.context.cipher_suite != kCipherSuite) return base::fail(Error::GroupNotFound);
  return Group(provider, std::move(state));
}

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

base::Result<void, Error> Group::ready_to_commit() const {
  if (!state_->active) return base::fail(Error::Inactive);
  if (state_->pending_commit) return base::fail(Error::PendingCommit);
  return base::ok();
}

AuthenticatedContent Group::framed(ContentType type) const {
  AuthenticatedContent content;
  content.wire_format = WireFormat::PrivateMessage;
  content.content =
      FramedContent{group_id(), epoch(), Sender{SenderType::Member, own_leaf()}, {}, type, {}};
  return content;
}

base::Result<CommitOutput, Error> Group::add_member(const KeyPackage& key_package, uint64_t now) {
  TRY(verify_key_package(key_package, now));
  return commit({Proposal::add(key_package)});
}

base::Result<CommitOutput, Error> Group::remove_member(LeafIndex leaf) {
  if (leaf == own_leaf() || !state_->epoch.tree.leaf(leaf))
    return base::fail(Error::InvalidLeafIndex);
  return commit({Proposal::remove(leaf)});
}

base::Result<base::Bytes, Error> Group::propose_remove(LeafIndex leaf) {
  TRY(ready_to_commit());
  if (!state_->epoch.tree.leaf(leaf)) return base::fail(Error::InvalidLeafIndex);
  auto signer = provider_->signer(state_->signature_key);
  if (!signer) return base::fail(Error::MissingSigner);
  auto content = framed(ContentType::Proposal);
  const Proposal proposal = Proposal::remove(leaf);
  content.content.body = proposal;
  content.sign(*signer, state_->epoch.context.encoded());
  auto message =
      TRY(protect_private(content, state_->epoch.secrets, state_->epoch.sender_data_secret.view(),
                          state_->config.padding));
  state_->proposals.push_back({bytes_of(content.proposal_ref()), own_leaf(), proposal});
  save();
  return MlsMessage{std::move(message)}.encode();
}

base::Result<CommitOutput, Error> Group::commit(std::vector<Proposal> fresh) {
  TRY(ready_to_commit());
  auto signer = provider_->signer(state_->signature_key);
  if (!signer) return base::fail(Error::MissingSigner);
  const EpochState& current = state_->epoch;
  const LeafIndex own = own_leaf();

  // Proposals received since the last commit go in by reference, before the new ones.
  Commit body;
  std::vector<Proposal> proposals;
  for (const auto& pending : state_->proposals) {
    body.proposals.push_back(ProposalOrRef{pending.reference});
    proposals.push_back(pending.proposal);
  }
  for (auto& p : fresh) {
    body.proposals.push_back(ProposalOrRef{p});
    proposals.push_back(std::move(p));
  }

  RatchetTree tree = current.tree;
  const auto added = TRY(apply(tree, own, proposals)).added;
  GroupContext provisional = current.context;
  provisional.epoch += 1;
  auto created = TRY(create_update_path(tree, state_->keys, *signer, provisional, added));

  auto content = framed(ContentType::Commit);
  body.path = created.path;
  content.content.body = std::move(body);
  content.sign(*signer, current.context.encoded());

  const Hash confirmed = confirmed_transcript_hash(state_->interim_transcript_hash, content);
  GroupContext context = next_context(current.context, created.tree, confirmed);
  auto joiner =
      joiner_secret(state_->init_secret.view(), created.commit_secret.view(), context.encoded());
  auto welcome_key_secret = welcome_secret(joiner.view(), no_psk_secret());
  auto next = schedule(joiner.view(), context);
  content.confirmation_tag = next.confirmation_tag;

  CommitOutput out;
  auto message =
      TRY(protect_private(content, state_->epoch.secrets, state_->epoch.sender_data_secret.view(),
                          state_->config.padding));
  out.commit = MlsMessage{std::move(message)}.encode();
  // Taken after the commit used its key, so a kept past epoch knows that key is spent.
  auto next_state = state_->clone();

  if (!added.empty()) {
    GroupInfo info{context,
                   {Extension{kExtensionRatchetTree, created.tree.encode()}},
                   next.confirmation_tag,
                   own,
                   {}};
    info.sign(*signer);
    Writer info_bytes;
    info.encode(info_bytes);
    Welcome welcome;
    welcome.encrypted_group_info =
        aead_seal(welcome_key(welcome_key_secret.view()).view(),
                  welcome_nonce(welcome_key_secret.view()).view(), {}, info_bytes.bytes());
    for (const auto& p : proposals) {
      if (p.type != ProposalType::Add) continue;
      const auto& kp = std::get<KeyPackage>(p.content);
      std::optional<LeafIndex> leaf;
      for (LeafIndex l : added) {
        if (*created.tree.leaf(l) == kp.leaf_node) leaf = l;
      }
      GroupSecrets secrets{joiner.clone(), {}, {}};
      const NodeIndex ancestor = tm::common_ancestor(tm::node_of(*leaf), tm::node_of(own));
      secrets.path_secret = created.path_secrets.at(ancestor).clone();
      const auto ref = kp.ref();
      welcome.secrets.push_back(EncryptedGroupSecrets{
          bytes_of(ref),
          TRY(encrypt_with_label(kp.init_key, "Welcome", welcome.encrypted_group_info,
                                 secrets.encode().view()))});
    }
    out.welcome = MlsMessage{std::move(welcome)}.encode();
  }

  next_state->keys = std::move(created.keys);
  enter_epoch(*next_state, std::move(context), std::move(created.tree), std::move(next));
  state_->pending_commit = std::move(next_state);
  save();
  return out;
}

base::Result<void, Error> Group::merge_pending_commit() {
  if (!state_->pending_commit) return base::fail(Error::NoPendingCommit);
  state_ = std::move(state_->pending_commit);
  save();
  return base::ok();
}

void Group::clear_pending_commit() {
  if (!state_->pending_commit) return;
  state_->pending_commit.reset();
  save();
}

bool Group::has_pending_commit() const { return state_->pending_commit != nullptr; }

base::Result<base::Bytes, Error> Group::encrypt(base::ByteView data,
                                                base::ByteView authenticated_data) {
  if (!state_->active) return base::fail(Error::Inactive);
  if (!state_->proposals.empty()) return base::fail(Error::PendingProposals);
  auto signer = provider_->signer(state_->signature_key);
  if (!signer) return base::fail(Error::MissingSigner);
  EpochState& current = state_->epoch;
  auto content = framed(ContentType::Application);
  content.content.authenticated_data.assign(authenticated_data.begin(), authenticated_data.end());
  content.content.body = base::Bytes(data.begin(), data.end());
  content.sign(*signer, current.context.encoded());
  auto message = TRY(protect_private(content, current.secrets, current.sender_data_secret.view(),
                                     state_->config.padding));
  save();
  return MlsMessage{std::move(message)}.encode();
}

base::Result<Received, Error> Group::process(base::ByteView bytes) {
  auto message = TRY(MlsMessage::decode(bytes));
  if (std::holds_alternative<PublicMessage>(message.message))
    return base::fail(Error::PublicHandshakeRefused);
  auto* m = std::get_if<PrivateMessage>(&message.message);
  if (!m) return base::fail(Error::InvalidValue);
  if (!state_->active) return base::fail(Error::Inactive);
  if (m->group_id != group_id()) return base::fail(Error::WrongGroup);

  EpochState* epoch = nullptr;
  if (m->epoch == state_->epoch.context.epoch) {
    epoch = &state_->epoch;
  } else if (m->content_type == ContentType::Application) {
    for (auto& past : state_->past) {
      if (past.context.epoch == m->epoch) epoch = &past;
    }
  }
  if (!epoch) return base::fail(Error::WrongEpoch);

  auto content = unprotect_private(*m, epoch->secrets, epoch->sender_data_secret.view());
  // A key the message consumed stays consumed, whether or not the rest of it is sound.
  save();
  if (!content) return base::fail(content.error());
  const LeafIndex sender = content->content.sender.index;
  const LeafNode* leaf = epoch->tree.leaf(sender);
  if (!leaf) return base::fail(Error::UnknownSender);
  TRY(content->verify(leaf->signature_key, epoch->context.encoded()));
  // A kept past epoch hears only senders still at their leaf under the same key: a member
  // removed by the commit that ended it is not heard there any more.
  if (epoch != &state_->epoch) {
    const LeafNode* now = state_->epoch.tree.leaf(sender);
    if (!now || now->signature_key != leaf->signature_key) return base::fail(Error::UnknownSender);
  }

  switch (content->content.content_type) {
    case ContentType::Application:
      return Received(ApplicationMessage{sender, m->epoch,
                                         std::get<base::Bytes>(content->content.body),
                                         content->content.authenticated_data});
    case ContentType::Proposal: {
      const auto& proposal = std::get<Proposal>(content->content.body);
      TRY(supported(proposal));
      state_->proposals.push_back({bytes_of(content->proposal_ref()), sender, proposal});
      save();
      return Received(ReceivedProposal{sender, proposal});
    }
    case ContentType::Commit:
      return Received(TRY(stage(*content)));
  }
  return base::fail(Error::InvalidValue);
}

base::Result<StagedCommit, Error> Group::stage(const AuthenticatedContent& content) {
  const auto& commit = std::get<Commit>(content.content.body);
  const LeafIndex sender = content.content.sender.index;
  if (sender == own_leaf()) return base::fail(Error::InvalidCommit);
  const EpochState& current = state_->epoch;

  std::vector<Proposal> proposals;
  for (const auto& p : commit.proposals) {
    if (const auto* inline_proposal = std::get_if<Proposal>(&p.value)) {
      proposals.push_back(*inline_proposal);
      continue;
    }
    const auto& reference = std::get<base::Bytes>(p.value);
    auto found = std::find_if(state_->proposals.begin(), state_->proposals.end(),
                              [&](const PendingProposal& q) { return q.reference == reference; });
    if (found == state_->proposals.end()) return base::fail(Error::InvalidCommit);
    proposals.push_back(found->proposal);
  }
  for (const auto& p : proposals) TRY(supported(p));
  if (needs_path(proposals) && !commit.path) return base::fail(Error::InvalidCommit);
  // A member's identity is its credential and signature key: a commit refreshes its keys, it does
  // not change who it is.
  if (commit.path) {
    const LeafNode& before = *current.tree.leaf(sender);
    if (commit.path->leaf_node.credential != before.credential ||
        commit.path->leaf_node.signature_key != before.signature_key)
      return base::fail(Error::InvalidCommit);
  }

  auto next_state = state_->clone();
  RatchetTree tree = current.tree;
  const auto [removed, added] = TRY(apply(tree, sender, proposals));
  if (removed.count(own_leaf())) {
    next_state->active = false;
    next_state->epoch.context.epoch += 1;
    next_state->pending_commit.reset();
    next_state->proposals.clear();
    return StagedCommit(std::move(next_state));
  }

  base::SecretBytes commit_secret(base::Bytes(kHashSize, 0));
  TreePrivateKeys keys = state_->keys.clone();
  if (commit.path) {
    GroupContext provisional = current.context;
    provisional.epoch += 1;
    auto processed = TRY(process_update_path(tree, keys, sender, *commit.path, provisional, added));
    tree = std::move(processed.tree);
    keys = std::move(processed.keys);
    commit_secret = std::move(processed.commit_secret);
  } else {
    keys.forget_blank(tree);
  }

  const Hash confirmed = confirmed_transcript_hash(state_->interim_transcript_hash, content);
  GroupContext context = next_context(current.context, tree, confirmed);
  auto joiner = joiner_secret(state_->init_secret.view(), commit_secret.view(), context.encoded());
  auto next = schedule(joiner.view(), context);
  if (!base::constant_time_equal(next.confirmation_tag, content.confirmation_tag))
    return base::fail(Error::ConfirmationMismatch);

  next_state->keys = std::move(keys);
  enter_epoch(*next_state, std::move(context), std::move(tree), std::move(next));
  return StagedCommit(std::move(next_state));
}

base::Result<void, Error> Group::merge_staged_commit(StagedCommit commit) {
  const GroupContext& staged = commit.state_->epoch.context;
  if (staged.group_id != group_id() || staged.epoch != epoch() + 1)
    return base::fail(Error::WrongEpoch);
  state_ = std::move(commit.state_);
  save();
  return base::ok();
}

const base::Bytes& Group::group_id() const { return state_->epoch.context.group_id; }
uint64_t Group::epoch() const { return state_->epoch.context.epoch; }
LeafIndex Group::own_leaf() const { return state_->keys.leaf(); }
bool Group::active() const { return state_->active; }
Hash Group::tree_hash() const { return state_->epoch.tree.tree_hash(); }
base::ByteView Group::epoch_authenticator() const { return state_->epoch_authenticator.view(); }
const RatchetTree& Group::tree() const { return state_->epoch.tree; }

std::vector<Member> Group::members() const {
  std::vector<Member> out;
  const RatchetTree& tree = state_->epoch.tree;
  for (LeafIndex l = 0; l < tree.leaves(); ++l) {
    if (const LeafNode* leaf = tree.leaf(l))
      out.push_back({l, leaf->credential, leaf->signature_key});
  }
  return out;
}

base::SecretBytes Group::export_secret(std::string_view label, base::ByteView context,
                                       uint16_t length) const {
  return mls::export_secret(state_->exporter_secret.view(), label, context, length);
}

}  // namespace mls
