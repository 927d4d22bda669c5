// The commits a group makes: adding and removing members, or only the proposals it holds, and
// merging or dropping its own pending commit (mls/group.h).
#include <algorithm>

#include "group_state.h"
#include "group_steps.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/key_schedule.h"
#include "mls/welcome.h"

namespace mls {

namespace tm = tree_math;
using group_detail::apply;
using group_detail::bytes_of;
using group_detail::enter_epoch;
using group_detail::needs_path;
using group_detail::next_context;
using group_detail::schedule;
using group_detail::welcome_for;

// Asked first by commit() and propose_remove(). A pending commit is a full copy of the state that
// replaces state_ on merge, so work done on state_ beside it would be lost.
base::Result<void, Error> Group::ready_to_commit() const {
  if (!state_->active) return base::fail(Error::Inactive);
  if (state_->pending_commit) return base::fail(Error::PendingCommit);
  return base::ok();
}

// The key package is checked against `now` here because apply() checks it again without a time.
base::Result<CommitOutput, Error> Group::add_member(const KeyPackage& key_package, uint64_t now) {
  TRY(verify_key_package(key_package, now));
  return commit({Proposal::add(key_package)});
}

// The own leaf is refused since apply() rejects a commit that removes its committer. To leave, a
// member sends propose_remove() for itself and another member commits it.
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
  // Kept under its reference, so that stage() can find it when another member's commit names it,
  // and our own next commit() includes it.
  state_->proposals.push_back({bytes_of(content.proposal_ref()), own_leaf(), proposal});
  // Protecting the message spent a key of this epoch, so the state is stored before the bytes are
  // handed out.
  save();
  return MlsMessage{std::move(message)}.encode();
}

// Builds the next epoch beside the current one: the result waits in pending_commit, and the group
// stays in its epoch until merge_pending_commit().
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
  // Each proposal goes into `body` and `proposals` in the same order. stage() rebuilds its list
  // from the body, and adds take their leaves in list order, so another order could lead to
  // another tree.
  for (auto& p : fresh) {
    body.proposals.push_back(ProposalOrRef{p});
    proposals.push_back(std::move(p));
  }

  RatchetTree tree = current.tree;
  const auto added = TRY(apply(tree, own, proposals)).added;
  // Only the epoch is raised here, from 7 to 8 for example. stage() prepares the same provisional
  // context for process_update_path(), and both sides must agree on it.
  GroupContext provisional = current.context;
  provisional.epoch += 1;
  auto created = TRY(create_update_path(tree, state_->keys, *signer, provisional, added));

  auto content = framed(ContentType::Commit);
  body.path = created.path;
  content.content.body = std::move(body);
  // Signed under the current context, which is the one receivers still hold. The signature comes
  // before the transcript hash below because that hash covers it.
  content.sign(*signer, current.context.encoded());

  const Hash confirmed = confirmed_transcript_hash(state_->interim_transcript_hash, content);
  GroupContext context = next_context(current.context, created.tree, confirmed);
  auto joiner =
      joiner_secret(state_->init_secret.view(), created.commit_secret.view(), context.encoded());
  auto next = schedule(joiner.view(), context);
  // The tag can only be filled in last: it comes from the key schedule, which needs the new
  // context, which needs the hash of the signed content.
  content.confirmation_tag = next.confirmation_tag;

  CommitOutput out;
  auto message =
      TRY(protect_private(content, state_->epoch.secrets, state_->epoch.sender_data_secret.view(),
                          state_->config.padding));
  out.commit = MlsMessage{std::move(message)}.encode();
  // Taken after the commit used its key, so a kept past epoch knows that key is spent.
  auto next_state = state_->clone();

  if (!added.empty()) {
    out.welcome = TRY(welcome_for(context, created, next.confirmation_tag, own, *signer, proposals,
                                  added, joiner));
  }

  next_state->keys = std::move(created.keys);
  // Clears the proposals in the copy only, so they are still there if clear_pending_commit() drops
  // this commit.
  enter_epoch(*next_state, std::move(context), std::move(created.tree), std::move(next));
  state_->pending_commit = std::move(next_state);
  // Stored before the caller can send the commit, so the new private keys survive a restart.
  save();
  return out;
}

base::Result<void, Error> Group::merge_pending_commit() {
  if (!state_->pending_commit) return base::fail(Error::NoPendingCommit);
  // The pointer is released from the old state before that state is destroyed, so moving it out of
  // its own owner is well defined.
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

}  // namespace mls
