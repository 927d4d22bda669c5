// The commits of other members: checked and applied to a copy of the group's state, which the
// caller merges or drops (mls/group.h); and the steps of a commit that the group's own commits
// share (group_steps.h).
#include <algorithm>
#include <set>

#include "group_state.h"
#include "group_steps.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/key_schedule.h"

namespace mls {

using group_detail::apply;
using group_detail::enter_epoch;
using group_detail::needs_path;
using group_detail::next_context;
using group_detail::schedule;
using group_detail::supported;

namespace group_detail {

// The tree private keys are not among the arguments: commit() and stage() set them on the state
// just before calling this. Both pass a clone, so the live state is untouched.
void enter_epoch(GroupState& state, GroupContext context, RatchetTree tree, NextEpoch next) {
  // With past_epochs 2, past epochs 5 and 6 and current epoch 7, the push gives 5, 6, 7 and the
  // erase leaves 6, 7. With 0, the old epoch is simply overwritten.
  if (state.config.past_epochs > 0) {
    state.past.push_back(std::move(state.epoch));
    if (state.past.size() > state.config.past_epochs) state.past.erase(state.past.begin());
  }
  // Taken before `tree` is moved into the new epoch, which happens ahead of the SecretTree that
  // needs the count.
  const uint32_t leaves = tree.leaves();
  state.epoch = EpochState{
      std::move(context), std::move(tree),
      SecretTree(next.secrets.encryption_secret.view(), leaves, state.config.limits),
      std::move(next.secrets.sender_data_secret), std::move(next.secrets.membership_key)};
  state.interim_transcript_hash = std::move(next.interim_transcript_hash);
  state.init_secret = std::move(next.secrets.init_secret);
  state.exporter_secret = std::move(next.secrets.exporter_secret);
  state.epoch_authenticator = std::move(next.secrets.epoch_authenticator);
  // Proposals belong to the epoch they were made in, so those not committed lapse here.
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
  // An empty commit exists to refresh keys, so it needs a path; any_of() would return false for
  // it. Two adds give false, an add and a remove give true.
  if (proposals.empty()) return true;
  return std::any_of(proposals.begin(), proposals.end(),
                     [](const Proposal& p) { return p.type != ProposalType::Add; });
}

// Changes `tree` in place and can fail after the removes are done, so callers pass a copy.
base::Result<Applied, Error> apply(RatchetTree& tree, LeafIndex committer,
                                   const std::vector<Proposal>& proposals) {
  std::set<LeafIndex> removed;
  for (const auto& p : proposals) {
    if (p.type != ProposalType::Remove) continue;
    const LeafIndex leaf = std::get<Remove>(p.content).removed;
    // All removes are checked before the tree changes: a blank leaf, the committer's own leaf and
    // a leaf removed twice each make the commit invalid.
    if (!tree.leaf(leaf) || leaf == committer || !removed.insert(leaf).second)
      return base::fail(Error::InvalidCommit);
  }
  for (LeafIndex leaf : removed) tree.remove_leaf(leaf);
  std::set<LeafIndex> added;
  // Collected after the removes, so one commit can remove a member and add it again with the same
  // keys. Encryption and signature keys share the set, which grows with each add, so two adds
  // cannot share a key either.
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

}  // namespace group_detail

// Expects a body that holds a commit. All work is done on copies, so an error at any step leaves
// the group as it was.
base::Result<StagedCommit, Error> Group::stage(const AuthenticatedContent& content) {
  const auto& commit = std::get<Commit>(content.content.body);
  const LeafIndex sender = content.content.sender.index;
  // Our own commit is entered through merge_pending_commit(), which already holds its private
  // keys.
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
    // A referenced proposal must have been received in this epoch; without its content the new
    // tree cannot be computed.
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
  // A removed member cannot follow into the new epoch, so its state is only closed. The epoch
  // still goes up by one, as merge_staged_commit() expects, and ready_to_commit() then reports
  // Inactive.
  if (removed.count(own_leaf())) {
    next_state->active = false;
    next_state->epoch.context.epoch += 1;
    next_state->pending_commit.reset();
    next_state->proposals.clear();
    return StagedCommit(std::move(next_state));
  }

  // A commit without a path brings no secret of its own, and this initial value goes into
  // joiner_secret() as it is.
  base::SecretBytes commit_secret(base::Bytes(kHashSize, 0));
  TreePrivateKeys keys = state_->keys.clone();
  if (commit.path) {
    // Has to match the context that commit() gives to create_update_path().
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
  // The tag depends on the tree, the transcript and the commit secret, so a difference in any of
  // them from the committer's view ends here, before the copy enters the epoch.
  if (!base::constant_time_equal(next.confirmation_tag, content.confirmation_tag))
    return base::fail(Error::ConfirmationMismatch);

  next_state->keys = std::move(keys);
  enter_epoch(*next_state, std::move(context), std::move(tree), std::move(next));
  return StagedCommit(std::move(next_state));
}

// Takes only a commit staged from the current epoch: at epoch 7 it accepts 8, and once 8 is merged
// a second commit staged from 7 is refused. The whole state is replaced, so our own pending commit
// goes with the old one.
base::Result<void, Error> Group::merge_staged_commit(StagedCommit commit) {
  const GroupContext& staged = commit.state_->epoch.context;
  if (staged.group_id != group_id() || staged.epoch != epoch() + 1)
    return base::fail(Error::WrongEpoch);
  state_ = std::move(commit.state_);
  save();
  return base::ok();
}

}  // namespace mls
