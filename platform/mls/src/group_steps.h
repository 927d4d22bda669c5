// Steps that creating, joining, committing and staging share (internal to platform_mls): the key
// schedule of the epoch a joiner secret opens, the proposals a group accepts, and moving a
// group's state into the epoch of a commit. Any thread.
#pragma once

#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "group_state.h"
#include "mls/crypto.h"
#include "mls/errors.h"
#include "mls/group.h"
#include "mls/key_schedule.h"
#include "mls/proposal.h"
#include "mls/treekem.h"

namespace mls::group_detail {

base::Bytes bytes_of(const Hash& h);

// The epoch after a commit or a join: its key schedule from the joiner secret.
struct NextEpoch {
  EpochSecrets secrets;
  base::Bytes confirmation_tag;
  base::Bytes interim_transcript_hash;
};

NextEpoch schedule(base::ByteView joiner, const GroupContext& context);

// Only adds and removes are accepted; anything else is UnsupportedProposal.
base::Result<void, Error> supported(const Proposal& p);

// Moves `state` into the epoch `context` with the tree and keys it already holds.
void enter_epoch(GroupState& state, GroupContext context, RatchetTree tree, NextEpoch next);

GroupContext next_context(const GroupContext& current, const RatchetTree& tree,
                          base::ByteView confirmed);

// Whether a commit of `proposals` must carry an update path: all do but one of adds alone.
bool needs_path(const std::vector<Proposal>& proposals);

struct Applied {
  std::set<LeafIndex> removed;
  std::set<LeafIndex> added;
};

// The welcome message of the members in `added`, for the commit of `committer` that leads to
// `context` with the tree and path secrets of `created`.
base::Result<base::Bytes, Error> welcome_for(
    const GroupContext& context, const CreatedPath& created, base::ByteView confirmation_tag,
    LeafIndex committer, const SignatureKeyPair& signer, const std::vector<Proposal>& proposals,
    const std::set<LeafIndex>& added, const base::SecretBytes& joiner);

// Applies removes, then adds, to `tree`.
base::Result<Applied, Error> apply(RatchetTree& tree, LeafIndex committer,
                                   const std::vector<Proposal>& proposals);

}  // namespace mls::group_detail
