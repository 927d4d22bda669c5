// The stored state of a group (internal to platform_mls): the current epoch, what is kept of
// earlier ones, the member's private keys, received proposals and its own pending commit, and the
// stable byte form under "mls1/group/" || group id, in the presentation encoding:
//   uint8 format = 1; uint32 out_of_order_tolerance, maximum_forward_distance, past_epochs,
//   padding; Epoch current; opaque interim_transcript_hash<V>; uint32 own_leaf; struct { uint32
//   node; opaque private_key<V>; } tree_keys<V>; opaque signature_key<V>; opaque init_secret<V>,
//   exporter_secret<V>, epoch_authenticator<V>; uint8 active; Epoch past<V>; struct { opaque
//   reference<V>; uint32 sender; Proposal proposal; } proposals<V>; optional<opaque
//   pending_commit_state<V>>
// where Epoch is GroupContext, opaque ratchet_tree<V>, the secret tree (its leaf count, limits,
// optional node secrets and per-leaf ratchets with their kept keys), opaque sender_data_secret<V>
// and opaque membership_key<V>. One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "mls/group.h"
#include "mls/key_schedule.h"
#include "mls/proposal.h"
#include "mls/ratchet_tree.h"
#include "mls/secret_tree.h"
#include "mls/treekem.h"

namespace mls {

// What reading the messages of one epoch needs.
struct EpochState {
  GroupContext context;
  RatchetTree tree;
  SecretTree secrets;
  base::SecretBytes sender_data_secret;
  base::SecretBytes membership_key;
};

struct PendingProposal {
  base::Bytes reference;
  LeafIndex sender = 0;
  Proposal proposal;
};

struct GroupState {
  explicit GroupState(EpochState current) : epoch(std::move(current)) {}

  GroupConfig config;
  EpochState epoch;
  base::Bytes interim_transcript_hash;
  TreePrivateKeys keys{0};
  base::Bytes signature_key;  // the member's own, to find its key pair in the provider
  base::SecretBytes init_secret;
  base::SecretBytes exporter_secret;
  base::SecretBytes epoch_authenticator;
  bool active = true;
  std::vector<EpochState> past;  // newest last, at most config.past_epochs
  std::vector<PendingProposal> proposals;
  std::unique_ptr<GroupState> pending_commit;

  base::Bytes encode() const;
  static base::Result<std::unique_ptr<GroupState>, Error> decode(base::ByteView bytes);
  std::unique_ptr<GroupState> clone() const;
};

base::Bytes group_storage_key(base::ByteView group_id);

}  // namespace mls
