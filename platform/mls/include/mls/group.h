// An MLS group as one member sees it: created alone at epoch 0 or joined from a Welcome; members
// added and removed by commits that are always encrypted and carry an UpdatePath; commits of
// others staged and merged explicitly; application messages sealed and opened under the sender
// ratchets. Every change is written to the provider's storage under the group's id before the
// call returns, and a failed call changes nothing but the keys a bad message consumed. One thread
// at a time per group; the provider may be shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/crypto.h"
#include "mls/errors.h"
#include "mls/framing.h"
#include "mls/key_package.h"
#include "mls/leaf_node.h"
#include "mls/proposal.h"
#include "mls/provider.h"
#include "mls/ratchet_tree.h"
#include "mls/secret_tree.h"

namespace mls {

struct GroupConfig {
  RatchetLimits limits;      // out-of-order tolerance 5, forward distance 1,000
  uint32_t past_epochs = 0;  // earlier epochs whose application messages can still be read
  uint32_t padding = 0;      // zero bytes added to each private message
};

struct CommitOutput {
  base::Bytes commit;                  // MLSMessage with the PrivateMessage, for the members
  std::optional<base::Bytes> welcome;  // MLSMessage with the Welcome, for the added member
};

struct ApplicationMessage {
  LeafIndex sender = 0;
  uint64_t epoch = 0;
  base::Bytes data;
  base::Bytes authenticated_data;
};

struct ReceivedProposal {
  LeafIndex sender = 0;
  Proposal proposal;
};

struct GroupState;

// A commit of another member, checked and applied to a copy of the state; merge_staged_commit
// makes it the group's.
class StagedCommit {
 public:
  StagedCommit(StagedCommit&&) noexcept;
  StagedCommit& operator=(StagedCommit&&) noexcept;
  ~StagedCommit();
  // This member is removed by the commit; after the merge the group is inactive.
  bool removes_self() const;
  uint64_t epoch() const;

 private:
  friend class Group;
  explicit StagedCommit(std::unique_ptr<GroupState> state);
  std::unique_ptr<GroupState> state_;
};

using Received = std::variant<ApplicationMessage, ReceivedProposal, StagedCommit>;

struct Member {
  LeafIndex leaf = 0;
  Credential credential;
  base::Bytes signature_key;
};

class Group {
 public:
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  // A new group with 16 random id bytes at epoch 0 whose only member is this client; the
  // signature key pair is filed in the provider.
  static base::Result<Group, Error> create(Provider& provider, const Credential& credential,
                                           const SignatureKeyPair& signer, uint64_t now,
                                           GroupConfig config = {});
  // Joins from an MLSMessage holding a Welcome for one of the provider's key packages. The tree
  // comes from the group information's ratchet-tree extension; `out_of_band_tree` is taken only
  // when the extension is absent. The key package is deleted once the group is stored.
  static base::Result<Group, Error> join(Provider& provider, base::ByteView welcome,
                                         GroupConfig config = {},
                                         const RatchetTree* out_of_band_tree = nullptr);
  static base::Result<Group, Error> load(Provider& provider, base::ByteView group_id);

  // Commits adding one member (its key package checked against `now`) or removing one, together
  // with every proposal received since the last commit; the commit waits as pending until
  // merge_pending_commit.
  base::Result<CommitOutput, Error> add_member(const KeyPackage& key_package, uint64_t now);
  base::Result<CommitOutput, Error> remove_member(LeafIndex leaf);
  // Proposes the removal of a member to the group, for a later commit by any member.
  base::Result<base::Bytes, Error> propose_remove(LeafIndex leaf);
  base::Result<void, Error> merge_pending_commit();
  void clear_pending_commit();
  bool has_pending_commit() const;

  // Seals application data as an MLSMessage with a PrivateMessage; refused while proposals wait
  // for a commit.
  base::Result<base::Bytes, Error> encrypt(base::ByteView data,
                                           base::ByteView authenticated_data = {});
  // Opens an MLSMessage of this group: application data, a proposal (kept until a commit) or a
  // staged commit. Application data of a kept past epoch is taken only from a sender that is
  // still a member, at the same leaf with the same signature key.
  base::Result<Received, Error> process(base::ByteView message);
  base::Result<void, Error> merge_staged_commit(StagedCommit commit);

  const base::Bytes& group_id() const;
  uint64_t epoch() const;
  LeafIndex own_leaf() const;
  bool active() const;
  Hash tree_hash() const;
  base::ByteView epoch_authenticator() const;
  const RatchetTree& tree() const;
  std::vector<Member> members() const;
  base::SecretBytes export_secret(std::string_view label, base::ByteView context,
                                  uint16_t length) const;

 private:
  Group(Provider& provider, std::unique_ptr<GroupState> state);
  base::Result<CommitOutput, Error> commit(std::vector<Proposal> proposals);
  base::Result<StagedCommit, Error> stage(const AuthenticatedContent& content);
  base::Result<void, Error> ready_to_commit() const;
  AuthenticatedContent framed(ContentType type) const;
  void save() const;

  Provider* provider_;
  std::unique_ptr<GroupState> state_;
};

}  // namespace mls
