/*
 * Runs one member's view of a group: creating and loading it, encrypting application data and
 * handling incoming messages. The state sits in one GroupState, which is written to the provider
 * whenever keys are used up or a proposal arrives, so that a restart does not bring old keys back.
 * Incoming messages pass through decoding, the choice of epoch, decryption and the signature check
 * before their content is acted on. A received commit is handed back staged, in a state of its
 * own.
 */
#include "mls/group.h"

#include "group_state.h"
#include "group_steps.h"
#include "mls/framing.h"
#include "mls/key_schedule.h"
#include "mls/welcome.h"

namespace mls {

using group_detail::bytes_of;
using group_detail::schedule;
using group_detail::supported;

namespace {

constexpr size_t kGroupIdSize = 16;

}  // namespace

namespace group_detail {

base::Bytes bytes_of(const Hash& h) { return base::Bytes(h.begin(), h.end()); }

// The order is fixed: the confirmation key comes from the epoch secrets, the tag from that key,
// and the interim hash from the tag. The context must be complete on entry, because its encoding
// goes into the secrets.
NextEpoch schedule(base::ByteView joiner, const GroupContext& context) {
  auto secrets = epoch_secrets(joiner, no_psk_secret(), context.encoded());
  auto tag = confirmation_tag(secrets.confirmation_key.view(), context.confirmed_transcript_hash);
  auto interim = interim_transcript_hash(context.confirmed_transcript_hash, tag);
  return {std::move(secrets), std::move(tag), bytes_of(interim)};
}

base::Result<void, Error> supported(const Proposal& p) {
  // Only adding and removing members is handled; other proposal types are refused before they can
  // be queued.
  if (p.type != ProposalType::Add && p.type != ProposalType::Remove)
    return base::fail(Error::UnsupportedProposal);
  return base::ok();
}

}  // namespace group_detail

// The special members are defined here because destroying a unique_ptr needs the complete
// GroupState, which group_state.h provides.
StagedCommit::StagedCommit(std::unique_ptr<GroupState> state) : state_(std::move(state)) {}
StagedCommit::StagedCommit(StagedCommit&&) noexcept = default;
StagedCommit& StagedCommit::operator=(StagedCommit&&) noexcept = default;
StagedCommit::~StagedCommit() = default;
// The state held is the one after the commit, so an inactive state means that the commit removes
// this member.
bool StagedCommit::removes_self() const { return !state_->active; }
uint64_t StagedCommit::epoch() const { return state_->epoch.context.epoch; }

// The provider is kept by pointer and must outlive the group.
Group::Group(Provider& provider, std::unique_ptr<GroupState> state)
    : provider_(&provider), state_(std::move(state)) {}
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

void Group::save() const {
  auto bytes = state_->encode();
  provider_->write(group_storage_key(state_->epoch.context.group_id), bytes);
  // The encoded state contains secrets, so the buffer is wiped once the provider has been given
  // it.
  base::wipe(bytes.data(), bytes.size());
}

base::Result<Group, Error> Group::create(Provider& provider, const Credential& credential,
                                         const SignatureKeyPair& signer, uint64_t now,
                                         GroupConfig config) {
  auto encryption = hpke::generate_key_pair();
  const LeafNode leaf = LeafNode::fresh(encryption.public_key, credential, signer, now);

  GroupContext context;
  context.group_id = random_bytes(kGroupIdSize);
  // An identifier already in storage is refused, as the save below would overwrite the other
  // group.
  if (provider.read(group_storage_key(context.group_id))) return base::fail(Error::GroupExists);
  RatchetTree tree(leaf);
  // The tree hash has to be set before the context is encoded, since the joiner secret and the
  // epoch secrets both depend on that encoding.
  context.tree_hash = bytes_of(tree.tree_hash());
  auto initial_init = random_secret(kHashSize);
  auto joiner = joiner_secret(initial_init.view(), base::Bytes(kHashSize, 0), context.encoded());
  auto next = schedule(joiner.view(), context);

  // The tree has a single leaf, the creator's. The two empty members are the sender data secret
  // and membership key, moved in below.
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

  // The signer is stored before the group, so a saved group can find its signing key by the public
  // key it records.
  provider.store_signer(signer);
  Group group(provider, std::move(state));
  group.save();
  return group;
}

base::Result<Group, Error> Group::load(Provider& provider, base::ByteView group_id) {
  auto bytes = provider.read(group_storage_key(group_id));
  if (!bytes) return base::fail(Error::GroupNotFound);
  auto state = TRY(GroupState::decode(*bytes));
  // A group under another cipher suite cannot be used here and is reported as if it were absent.
  if (state->epoch.context.cipher_suite != kCipherSuite) return base::fail(Error::GroupNotFound);
  return Group(provider, std::move(state));
}

AuthenticatedContent Group::framed(ContentType type) const {
  AuthenticatedContent content;
  // Set before signing, because the signature covers the wire format.
  content.wire_format = WireFormat::PrivateMessage;
  content.content =
      FramedContent{group_id(), epoch(), Sender{SenderType::Member, own_leaf()}, {}, type, {}};
  return content;
}

base::Result<base::Bytes, Error> Group::encrypt(base::ByteView data,
                                                base::ByteView authenticated_data) {
  if (!state_->active) return base::fail(Error::Inactive);
  // Refused while received proposals wait for a commit. Like the checks around it, this comes
  // before a message key is taken, so a refusal uses none up.
  if (!state_->proposals.empty()) return base::fail(Error::PendingProposals);
  auto signer = provider_->signer(state_->signature_key);
  if (!signer) return base::fail(Error::MissingSigner);
  EpochState& current = state_->epoch;
  auto content = framed(ContentType::Application);
  content.content.authenticated_data.assign(authenticated_data.begin(), authenticated_data.end());
  content.content.body = base::Bytes(data.begin(), data.end());
  // The signature covers the data and the authenticated data, so both must be in place by now.
  content.sign(*signer, current.context.encoded());
  auto message = TRY(protect_private(content, current.secrets, current.sender_data_secret.view(),
                                     state_->config.padding));
  // The advanced ratchet is stored before the ciphertext leaves. If the program stopped in
  // between, a key would be skipped rather than used twice.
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
  // With epoch 7 current and 5 and 6 kept, application data from 5 can still be read, but a commit
  // from 6 gives WrongEpoch: handshake messages count only in the current epoch.
  if (m->epoch == state_->epoch.context.epoch) {
    epoch = &state_->epoch;
  } else if (m->content_type == ContentType::Application) {
    for (auto& past : state_->past) {
      if (past.context.epoch == m->epoch) epoch = &past;
    }
  }
  if (!epoch) return base::fail(Error::WrongEpoch);

  // The result is held rather than returned at once, so that the save below also runs when
  // decryption fails.
  auto content = unprotect_private(*m, epoch->secrets, epoch->sender_data_secret.view());
  // A key the message consumed stays consumed, whether or not the rest of it is sound.
  save();
  if (!content) return base::fail(content.error());
  const LeafIndex sender = content->content.sender.index;
  // The leaf is looked up in the tree of the message's own epoch, as the same index may belong to
  // someone else by now.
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
      // Queued under its reference hash, the form in which a commit can name it. Until the queue
      // is empty again, encrypt refuses to send.
      state_->proposals.push_back({bytes_of(content->proposal_ref()), sender, proposal});
      save();
      return Received(ReceivedProposal{sender, proposal});
    }
    case ContentType::Commit:
      return Received(TRY(stage(*content)));
  }
  // Not reached for decoded messages, whose content type was already limited to the three cases.
  return base::fail(Error::InvalidValue);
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
    // Blank leaves are skipped but indices are kept, so with leaf 1 blank the members may be 0 and
    // 2. A position in this list is not a leaf index.
    if (const LeafNode* leaf = tree.leaf(l))
      out.push_back({l, leaf->credential, leaf->signature_key});
  }
  return out;
}

base::SecretBytes Group::export_secret(std::string_view label, base::ByteView context,
                                       uint16_t length) const {
  // The qualifier reaches the free function, which the member of the same name would otherwise
  // hide. The secret belongs to the current epoch, so members must be in the same epoch to get
  // equal results.
  return mls::export_secret(state_->exporter_secret.view(), label, context, length);
}

}  // namespace mls
