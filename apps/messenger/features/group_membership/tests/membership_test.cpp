// Group membership across three real profiles with controls passed by hand: joining through
// invites, edits and the snapshots every member applies, the admin's removal proposal rebased
// by a rename and cleared by the removal, leaving and rejoining, invitations withdrawn and
// snapshots that invite no one; every refusal as a table; and failures injected at each write
// leaving the store as it was.
#include <gtest/gtest.h>

#include "membership_fixture.h"
#include "messenger_app/group_membership/former_members.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/groups/identity_binding.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups {
namespace {

using messaging::MessagingError;
using removal::ProposalOutcome;
using testing::kGroup;
using testing::Membership;
using testing::Person;
namespace t = messenger_app::testing;

const std::string kThree = "a mb-a admin\nm mb-m member\no mb-o owner\n";

TEST_F(Membership, MembersJoinAndApplyEveryEditOfTheOwner) {
  three_member_group();
  for (Person* p : {&owner_, &admin_, &member_}) {
    EXPECT_EQ(p->rows(), kThree) << p->id;
    EXPECT_EQ(p->epoch(), 3u) << p->id;
    EXPECT_EQ(p->blob_text(keys::rekey_pending(kGroup)), "1") << p->id;
  }
  EXPECT_TRUE(list_pending_group_invites(admin_.db()).empty());
  EXPECT_EQ(admin_.blob_text(keys::controller(kGroup)), owner_.own().public_key().ed25519_b64);
  // The roster the snapshot authorized lets the owner's key author at epoch 3.
  EXPECT_TRUE(
      v2::roster_authorizes(member_.db(), kGroup, owner_.mailbox, owner_.own().public_key()));

  MUST(edit(removal::Rename{"  Старые друзья \u3000"}));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Applied);
  EXPECT_EQ(MUST(group_meta(member_.db(), kGroup)).name, "Старые друзья");
  // The same snapshot again changes nothing.
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Unchanged);
  EXPECT_EQ(member_.epoch(), 4u);
}

TEST_F(Membership, TheAdminsProposalIsRebasedByARenameAndClearedByTheRemoval) {
  three_member_group();
  EXPECT_TRUE(MUST(removal::request_member_removal(admin_.db(), kGroup, admin_.mailbox, "m")));
  EXPECT_TRUE(removal::removal_pending(admin_.db(), kGroup));
  const base::Bytes first_proposal = admin_.outbox_payload();

  // While the owner's outbox holds a snapshot of the current epoch, it is decided later.
  MUST(removal::queue(owner_.db(), GroupCtrl{.group_id = std::string(kGroup), .epoch = 3}));
  EXPECT_EQ(MUST(handle_group_proposal(owner_.db(), first_proposal, owner_.mailbox, admin_.id)),
            ProposalOutcome::Deferred);
  owner_.sent();
  // The owner renamed meanwhile: the proposal it receives is of an older epoch.
  MUST(edit(removal::Rename{"Работа"}));
  owner_.sent();
  EXPECT_EQ(MUST(handle_group_proposal(owner_.db(), first_proposal, owner_.mailbox, admin_.id)),
            ProposalOutcome::Ignored);

  // The rename reaches the admin: the waiting proposal moves to the new epoch and name.
  MUST(edit(removal::Rename{"Работа и дом"}));
  EXPECT_EQ(MUST(deliver(admin_, owner_)), SnapshotOutcome::Applied);
  owner_.sent();
  auto rebased = admin_.outbox().value();
  EXPECT_TRUE(rebased.proposal);
  EXPECT_EQ(rebased.epoch, admin_.epoch());
  EXPECT_EQ(rebased.name, "Работа и дом");

  EXPECT_EQ(
      MUST(handle_group_proposal(owner_.db(), admin_.outbox_payload(), owner_.mailbox, admin_.id)),
      ProposalOutcome::Accepted);
  const std::string two = "a mb-a admin\no mb-o owner\n";
  EXPECT_EQ(owner_.rows(), two);
  EXPECT_FALSE(owner_.outbox()->proposal);
  EXPECT_EQ(MUST(deliver(admin_, owner_)), SnapshotOutcome::Applied);
  EXPECT_FALSE(admin_.outbox());
  EXPECT_FALSE(removal::removal_pending(admin_.db(), kGroup));
  EXPECT_EQ(admin_.rows(), two);

  // The removed member applies its removal: its row and own chain go, a new one is made.
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Applied);
  EXPECT_EQ(member_.rows(), two);
  EXPECT_TRUE(
      MUST(messenger_store::read_group_sender_chain(member_.db(), kGroup, member_.mailbox)));
}

TEST_F(Membership, TheOwnerRemovesDirectly) {
  three_member_group();
  EXPECT_FALSE(MUST(removal::request_member_removal(owner_.db(), kGroup, owner_.mailbox, "m")));
  auto snapshot = owner_.outbox().value();
  EXPECT_FALSE(snapshot.proposal);
  EXPECT_EQ(snapshot.epoch, 4u);
  EXPECT_EQ(owner_.rows(), "a mb-a admin\no mb-o owner\n");
  // The removed member is owed the snapshot that leaves it out, and on taking it drops its row.
  auto former = MUST(removal::former_members(owner_.db(), kGroup));
  EXPECT_EQ(former.members, (std::vector<Member>{{"m", "mb-m", "member"}}));
  const auto untold = MUST(removal::untold_former(owner_.db(), snapshot));
  ASSERT_EQ(untold.size(), 1u);
  EXPECT_EQ(untold[0].member, former.members[0]);
  EXPECT_EQ(untold[0].removal, snapshot);
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Applied);
  EXPECT_EQ(member_.rows(), "a mb-a admin\no mb-o owner\n");
  MUST(removal::note_told(owner_.db(), kGroup, {"mb-m"}));
  EXPECT_TRUE(MUST(removal::untold_former(owner_.db(), snapshot)).empty());
  EXPECT_EQ(MUST(removal::former_members(owner_.db(), kGroup)).members, former.members);
  // Added again, it is a member and no longer a former one.
  owner_.sent();
  MUST(edit(removal::AddMember{member_.id, member_.mailbox}));
  EXPECT_EQ(MUST(removal::former_members(owner_.db(), kGroup)), removal::FormerMembers{});
}

TEST_F(Membership, OnlyTheControllingDeviceOfTheOwnerRevisesTheGroup) {
  three_member_group();
  // Another device of the owner, pinned by none: its edits are refused.
  owner_.blob(keys::controller(kGroup), "another device");
  EXPECT_EQ(edit(removal::Rename{"x"}).error(),
            MessagingError::group_protocol(kNotControllerRevision));
  EXPECT_EQ(owner_.rows(), kThree);
  owner_.blob(keys::controller(kGroup), owner_.own().public_key().ed25519_b64);

  // A member pinned to another controlling device refuses the owner's snapshot.
  MUST(edit(removal::Rename{"y"}));
  member_.blob(keys::controller(kGroup), "another device");
  EXPECT_EQ(deliver(member_, owner_).error(), MessagingError::group_protocol(kControllerMismatch));
  // Relayed by the admin, none of whose keys is the controller: it waits for a key that would
  // name the controller among the admin's, and changes nothing.
  member_.blob(keys::controller(kGroup), owner_.own().public_key().ed25519_b64);
  EXPECT_EQ(MUST(handle_group_snapshot(member_.db(), owner_.outbox_payload(), member_.mailbox,
                                       admin_.id)),
            SnapshotOutcome::AwaitsSignerKey);
  EXPECT_EQ(member_.rows(), kThree);
}

// The member met the owner at her request mailbox, so its pin is her request key and its
// mailbox for her the request one, while her snapshots are signed by her primary key and name
// her account mailbox: her invitation waits until the binding of the two keys, which comes with
// her group keys, is kept; then it is recorded, and taken under the mailbox her card gave.
TEST_F(Membership, AnInvitationFromAnOwnerMetAtHerRequestMailboxWaitsForHerBindingAndIsTaken) {
  MUST(messaging::ensure_request_identity_header(owner_.db()));
  const v2::IdentityBinding binding = MUST(v2::own_identity_binding(owner_.db())).value();
  member_.contact(owner_.id, "Trusted", wire_json::to_json(binding.request));
  member_.blob(keys::contact_mailbox(owner_.id), "mb-req-o");
  member_.blob(std::string(messenger_store::kCardMailboxPrefix) + owner_.id, owner_.mailbox);
  create_group();
  MUST(edit(removal::AddMember{member_.id, member_.mailbox}));

  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::AwaitsSignerKey);
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
  MUST(v2::learn_identity_binding(member_.db(), owner_.id, binding));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  ASSERT_EQ(list_pending_group_invites(member_.db()).size(), 1u);
  EXPECT_EQ(list_pending_group_invites(member_.db()).front().group_id, kGroup);
  EXPECT_TRUE(MUST(accept_group_invite_local(member_.db(), kGroup, member_.mailbox)));
  EXPECT_EQ(member_.rows(), "m mb-m member\no mb-o owner\n");
}

TEST_F(Membership, LeaveBeOfferedTheGroupAgainAndRejoin) {
  three_member_group();
  MUST(leave_group_local(member_.db(), kGroup, member_.mailbox));
  MUST(edit(removal::Rename{"снова вместе"}));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  ASSERT_EQ(list_pending_group_invites(member_.db()).size(), 1u);
  EXPECT_TRUE(has_left_group(member_.db(), kGroup));
  EXPECT_TRUE(MUST(accept_group_invite_local(member_.db(), kGroup, member_.mailbox)));
  EXPECT_FALSE(has_left_group(member_.db(), kGroup));
  EXPECT_EQ(member_.rows(), kThree);
  EXPECT_EQ(MUST(group_meta(member_.db(), kGroup)).name, "снова вместе");
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
  // A snapshot of a left group that no longer lists this profile is not offered.
  MUST(leave_group_local(member_.db(), kGroup, member_.mailbox));
  owner_.sent();
  MUST(removal::request_member_removal(owner_.db(), kGroup, owner_.mailbox, "m"));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Unchanged);
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
}

// A member whose removal this device applied keeps the group's row and its history, and is not
// a member again until it says so: a snapshot that lists it again is an invitation, which it
// may decline (and is then asked no more at that epoch) or accept, while a member still listed
// applies the same snapshot directly.
TEST_F(Membership, ARemovedMemberAddedBackIsAskedAndJoinsOnlyByAccepting) {
  three_member_group();
  const int64_t created_at = MUST(messenger_store::list_groups(member_.db())).at(0).created_at;
  MUST(removal::request_member_removal(owner_.db(), kGroup, owner_.mailbox, "m"));
  const std::string two = "a mb-a admin\no mb-o owner\n";
  for (Person* p : {&admin_, &member_})
    EXPECT_EQ(MUST(deliver(*p, owner_)), SnapshotOutcome::Applied) << p->id;
  EXPECT_EQ(member_.rows(), two);
  owner_.sent();

  MUST(edit(removal::AddMember{member_.id, member_.mailbox}));
  EXPECT_EQ(MUST(deliver(admin_, owner_)), SnapshotOutcome::Applied);
  EXPECT_EQ(admin_.rows(), kThree);
  const auto out = MUST(messenger_store::list_groups(member_.db()));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  ASSERT_EQ(list_pending_group_invites(member_.db()).size(), 1u);
  EXPECT_EQ(list_pending_group_invites(member_.db()).front().epoch, 5u);
  EXPECT_EQ(member_.rows(), two) << "not a member before it accepts";
  EXPECT_EQ(member_.epoch(), 4u);
  EXPECT_EQ(MUST(messenger_store::list_groups(member_.db())), out);
  EXPECT_FALSE(has_left_group(member_.db(), kGroup));

  MUST(decline_group_invite(member_.db(), kGroup));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Unchanged);
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
  EXPECT_EQ(member_.rows(), two);
  owner_.sent();
  MUST(edit(removal::Rename{"ещё раз"}));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  EXPECT_TRUE(MUST(accept_group_invite_local(member_.db(), kGroup, member_.mailbox)));
  EXPECT_EQ(member_.rows(), kThree);
  EXPECT_EQ(member_.epoch(), 6u);
  const auto joined = MUST(messenger_store::list_groups(member_.db()));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].name, "ещё раз");
  EXPECT_EQ(joined[0].created_at, created_at);
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
  // Back in, the next change applies directly.
  owner_.sent();
  MUST(edit(removal::Rename{"вместе"}));
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Applied);
}

// An invitation still waiting when the owner removes the member again is withdrawn by the
// snapshot that leaves it out, whichever road the invitation came by: it is no longer listed,
// accepting finds nothing, and the invitation's own snapshot arriving again is not offered;
// the owner's next addition is, and accepting it makes a member again. A write that fails on
// the way leaves the invitation waiting.
class InviteWithdrawal;
struct WithdrawnInvite {
  const char* name;
  // Leaves the owner's outbox holding the snapshot that invites the member.
  void (InviteWithdrawal::*invite)();
  SnapshotOutcome removal;
};
void PrintTo(const WithdrawnInvite& c, std::ostream* out) { *out << c.name; }

class InviteWithdrawal : public Membership, public ::testing::WithParamInterface<WithdrawnInvite> {
 public:
  void never_joined() {
    create_group();
    add_member();
  }
  void removed_and_added_back() {
    three_member_group();
    remove_member();
    for (Person* p : {&admin_, &member_}) MUST(deliver(*p, owner_));
    owner_.sent();
    add_member();
  }
  void left_and_offered_again() {
    three_member_group();
    MUST(leave_group_local(member_.db(), kGroup, member_.mailbox));
    MUST(edit(removal::Rename{"снова вместе"}));
  }

 protected:
  void add_member() { MUST(edit(removal::AddMember{member_.id, member_.mailbox})); }
  void remove_member() {
    MUST(removal::request_member_removal(owner_.db(), kGroup, owner_.mailbox, member_.id));
  }
};

TEST_P(InviteWithdrawal, TheOwnersNextSnapshotWithoutTheMemberWithdrawsIt) {
  const WithdrawnInvite& c = GetParam();
  (this->*c.invite)();
  const base::Bytes invitation = owner_.outbox_payload();
  ASSERT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  owner_.sent();

  remove_member();
  EXPECT_EQ(MUST(member_.all_or_nothing([&] { return deliver(member_, owner_); })), c.removal);
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
  const auto accepted = accept_group_invite_local(member_.db(), kGroup, member_.mailbox);
  EXPECT_TRUE(accepted && !*accepted) << "a withdrawn invitation is still there to accept";
  EXPECT_EQ(member_.rows().find("m mb-m"), std::string::npos) << member_.rows();
  EXPECT_EQ(MUST(handle_group_snapshot(member_.db(), invitation, member_.mailbox, owner_.id)),
            SnapshotOutcome::Unchanged)
      << "a withdrawn invitation came back";
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());

  owner_.sent();
  add_member();
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  EXPECT_TRUE(MUST(accept_group_invite_local(member_.db(), kGroup, member_.mailbox)));
  EXPECT_NE(member_.rows().find("m mb-m member\n"), std::string::npos) << member_.rows();
  EXPECT_EQ(member_.epoch(), owner_.epoch());
}

INSTANTIATE_TEST_SUITE_P(
    Membership, InviteWithdrawal,
    ::testing::Values(
        WithdrawnInvite{"NeverJoined", &InviteWithdrawal::never_joined, SnapshotOutcome::Unchanged},
        WithdrawnInvite{"RemovedAndAddedBack", &InviteWithdrawal::removed_and_added_back,
                        SnapshotOutcome::Applied},
        WithdrawnInvite{"LeftAndOfferedAgain", &InviteWithdrawal::left_and_offered_again,
                        SnapshotOutcome::Unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

// A snapshot of a group this profile has no row of, that does not list it, could never be
// accepted: it is no invitation, and accepting finds nothing to join.
TEST_F(Membership, ASnapshotThatDoesNotListThisProfileIsNoInvitation) {
  create_group();
  MUST(edit(removal::AddMember{member_.id, member_.mailbox}));
  const base::Bytes without_admin = owner_.outbox_payload();
  ASSERT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  MUST(decline_group_invite(member_.db(), kGroup));
  owner_.sent();
  MUST(removal::request_member_removal(owner_.db(), kGroup, owner_.mailbox, member_.id));
  const base::Bytes without_member = owner_.outbox_payload();

  const struct {
    const char* name;
    Person& to;
    const base::Bytes& snapshot;
  } cases[] = {
      {"never offered the group", admin_, without_admin},
      {"declined the invitation, then removed", member_, without_member},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MUST(handle_group_snapshot(c.to.db(), c.snapshot, c.to.mailbox, owner_.id)),
              SnapshotOutcome::Unchanged);
    EXPECT_TRUE(list_pending_group_invites(c.to.db()).empty());
    EXPECT_FALSE(MUST(accept_group_invite_local(c.to.db(), kGroup, c.to.mailbox)));
    EXPECT_TRUE(MUST(messenger_store::list_groups(c.to.db())).empty());
  }
}

// An invitation whose snapshot this device would not apply, for the first time or to come back
// to a left group: accepting it is refused in words and writes nothing, so it stays offered and
// no group appears that holds no one; once the device agrees with what it says, it is taken.
struct InviteThatDoesNotApply {
  const char* name;
  bool rejoining;
  void (*disagree)(Person& member);
  void (*agree)(Person& member);
};
void PrintTo(const InviteThatDoesNotApply& c, std::ostream* out) { *out << c.name; }

class RefusedInvite : public Membership,
                      public ::testing::WithParamInterface<InviteThatDoesNotApply> {};

TEST_P(RefusedInvite, StaysOfferedAndWritesNothing) {
  const InviteThatDoesNotApply& c = GetParam();
  if (c.rejoining) {
    three_member_group();
    MUST(leave_group_local(member_.db(), kGroup, member_.mailbox));
    MUST(edit(removal::Rename{"снова вместе"}));
  } else {
    create_group();
    MUST(edit(removal::AddMember{member_.id, member_.mailbox}));
  }
  c.disagree(member_);
  ASSERT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::InviteRecorded);
  const std::string rows = member_.rows();
  const auto groups = MUST(messenger_store::list_groups(member_.db()));
  const uint64_t epoch = member_.epoch();

  auto refused = accept_group_invite_local(member_.db(), kGroup, member_.mailbox);
  ASSERT_FALSE(refused) << "an invite that does not apply was taken";
  EXPECT_EQ(refused.error(), MessagingError::group_protocol(kInviteDoesNotApply));
  ASSERT_EQ(list_pending_group_invites(member_.db()).size(), 1u);
  EXPECT_EQ(has_left_group(member_.db(), kGroup), c.rejoining);
  EXPECT_EQ(MUST(messenger_store::list_groups(member_.db())), groups);
  EXPECT_EQ(member_.rows(), rows);
  EXPECT_EQ(member_.epoch(), epoch);
  EXPECT_FALSE(
      MUST(messenger_store::read_group_sender_chain(member_.db(), kGroup, member_.mailbox)));

  c.agree(member_);
  EXPECT_TRUE(MUST(accept_group_invite_local(member_.db(), kGroup, member_.mailbox)));
  EXPECT_TRUE(list_pending_group_invites(member_.db()).empty());
  EXPECT_FALSE(has_left_group(member_.db(), kGroup));
  EXPECT_NE(member_.rows().find("m mb-m member\n"), std::string::npos) << member_.rows();
}

INSTANTIATE_TEST_SUITE_P(
    Membership, RefusedInvite,
    ::testing::Values(
        // The owner's contact is known here under a mailbox that is not the owner's.
        InviteThatDoesNotApply{
            "OwnerKnownUnderAnotherMailbox", false,
            [](Person& member) { member.blob(keys::contact_mailbox("o"), "mb-o-before"); },
            [](Person& member) {
              member.blob(std::string(messenger_store::kCardMailboxPrefix) + "o", "mb-o");
            }},
        // The group was joined over another contact of the owner than the one that offers it
        // again.
        InviteThatDoesNotApply{
            "OwnerPinnedUnderAnotherContact", true,
            [](Person& member) { member.blob(keys::owner_contact(kGroup), "o-before"); },
            [](Person& member) { member.blob(keys::owner_contact(kGroup), "o"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Membership, EditRefusals) {
  three_member_group();
  struct Case {
    const char* name;
    removal::GroupEdit edit;
    std::string_view text;
  } cases[] = {
      {"empty member id", removal::AddMember{" \t", "mb-x"}, removal::kInvalidNewMember},
      {"empty mailbox", removal::AddMember{"x", "\u00a0"}, removal::kInvalidNewMember},
      {"a member id already in", removal::AddMember{"m", "mb-x"}, removal::kInvalidNewMember},
      {"a mailbox already in", removal::AddMember{"x", "mb-m"}, removal::kInvalidNewMember},
      {"the owner's role", removal::SetRole{"o", "admin"}, removal::kInvalidRoleChange},
      {"a missing member", removal::SetRole{"x", "admin"}, removal::kInvalidRoleChange},
      {"to owner", removal::SetRole{"m", "owner"}, removal::kInvalidRoleChange},
      {"a blank name", removal::Rename{" \n "}, removal::kNameRequired},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit(c.edit).error(), MessagingError::group_protocol(c.text)) << c.name;
  }
  // Only the owner's row edits, and nothing while a control waits.
  EXPECT_EQ(removal::edit_group(admin_.db(), kGroup, admin_.mailbox, removal::Rename{"x"}).error(),
            MessagingError::group_protocol(kNotControllerRevision));
  MUST(edit(removal::Rename{"x"}));
  EXPECT_EQ(edit(removal::Rename{"z"}).error(),
            MessagingError::group_protocol(removal::kChangeStillPending));
  owner_.sent();
  MUST(edit(removal::Rename{"z"}));
}

TEST_F(Membership, RemovalRefusalsAndIgnoredProposals) {
  three_member_group();
  struct Case {
    const char* name;
    Person& by;
    std::string_view member_id;
    std::string_view text;
  } cases[] = {
      {"a plain member", member_, "a", removal::kRemovalNotAllowed},
      {"nobody by that id", admin_, "x", removal::kMemberNotFound},
      {"the owner", admin_, "o", removal::kCannotRemoveOwnerOrSelf},
      {"oneself", admin_, "a", removal::kCannotRemoveOwnerOrSelf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(removal::request_member_removal(c.by.db(), kGroup, c.by.mailbox, c.member_id).error(),
              MessagingError::group_protocol(c.text))
        << c.name;
  }
  MUST(removal::request_member_removal(admin_.db(), kGroup, admin_.mailbox, "m"));
  EXPECT_EQ(removal::request_member_removal(admin_.db(), kGroup, admin_.mailbox, "m").error(),
            MessagingError::group_protocol(removal::kRemovalStillPending));

  const GroupCtrl valid = admin_.outbox().value();
  auto changed = [&](auto change) {
    GroupCtrl p = valid;
    change(p);
    return p;
  };
  struct Ignored {
    const char* name;
    GroupCtrl proposal;
    std::string_view sender;
  } ignored[] = {
      {"an older epoch", changed([](GroupCtrl& p) { p.epoch -= 1; }), "a"},
      {"another name", changed([](GroupCtrl& p) { p.name = "другое"; }), "a"},
      {"two rows removed", changed([](GroupCtrl& p) { p.members.erase(p.members.begin()); }), "a"},
      {"a row the owner lacks", changed([](GroupCtrl& p) {
         p.members.push_back({"z", "mb-z", "member"});
       }),
       "a"},
      {"the owner removed", changed([](GroupCtrl& p) {
         p.members = {{"a", "mb-a", "admin"}, {"m", "mb-m", "member"}};
       }),
       "a"},
      {"the admin removing itself", changed([](GroupCtrl& p) {
         p.members = {{"m", "mb-m", "member"}, {"o", "mb-o", "owner"}};
       }),
       "a"},
      {"from a plain member", valid, "m"},
  };
  const std::string before = owner_.snapshot();
  for (const auto& c : ignored) {
    EXPECT_EQ(MUST(removal::accept_proposal(owner_.db(), c.proposal, owner_.mailbox, c.sender)),
              ProposalOutcome::Ignored)
        << c.name;
  }
  EXPECT_EQ(owner_.snapshot(), before);

  struct Payload {
    const char* name;
    base::Bytes payload;
    ProposalOutcome outcome;
  } payloads[] = {
      {"a snapshot tag",
       [&] {
         base::Bytes b = base::to_bytes(kSnapshotTag);
         base::append(b, base::as_bytes(wire_json::to_json(valid)));
         return b;
       }(),
       ProposalOutcome::NotProposal},
      {"too short", base::to_bytes(std::string_view("\0TGRPR", 6)), ProposalOutcome::NotProposal},
      {"not a record", base::to_bytes(std::string(kProposalTag) + "{"), ProposalOutcome::Ignored},
      {"proposal false",
       [&] {
         GroupCtrl p = valid;
         p.proposal = false;
         base::Bytes b = base::to_bytes(kProposalTag);
         base::append(b, base::as_bytes(wire_json::to_json(p)));
         return b;
       }(),
       ProposalOutcome::Ignored},
  };
  for (const auto& c : payloads) {
    EXPECT_EQ(MUST(handle_group_proposal(owner_.db(), c.payload, owner_.mailbox, "a")), c.outcome)
        << c.name;
  }
}

// A snapshot payload of the owner with its members and author keys changed, signed again.
base::Bytes resigned(Person& owner, GroupCtrl control) {
  MUST(v2::sign_control(owner.db(), control));
  base::Bytes out = base::to_bytes(kSnapshotTag);
  base::append(out, base::as_bytes(wire_json::to_json(control)));
  return out;
}

TEST_F(Membership, SnapshotsWithoutAuthorKeysForEveryMemberAreRefused) {
  create_group();
  MUST(edit(removal::AddMember{member_.id, member_.mailbox}));
  const GroupCtrl good = owner_.outbox().value();
  const IdentityPublicKey key = owner_.own().public_key();
  auto with = [&](auto change) {
    GroupCtrl c = good;
    change(c);
    return resigned(owner_, c);
  };
  auto many = [&](size_t count) {
    return with([&](GroupCtrl& c) {
      for (size_t i = c.members.size(); i < count; ++i) {
        const std::string mailbox = "mb-" + std::to_string(i);
        c.members.push_back({"id-" + std::to_string(i), mailbox, "member"});
        c.author_keys[mailbox] = {key};
      }
    });
  };
  const MessagingError lacks = MessagingError::group_protocol(kSnapshotLacksAuthorKeys);
  struct Case {
    const char* name;
    base::Bytes payload;
    std::optional<MessagingError> error;
  } cases[] = {
      {"1025 members", many(1025), lacks},
      {"a shared mailbox", with([](GroupCtrl& c) {
         c.members.push_back({"m2", "mb-m", "member"});
       }),
       lacks},
      {"an author key entry missing", with([](GroupCtrl& c) { c.author_keys.erase("mb-m"); }),
       lacks},
      {"an entry for a stranger in place of a member", with([&](GroupCtrl& c) {
         c.author_keys.erase("mb-m");
         c.author_keys["mb-z"] = {key};
       }),
       lacks},
      {"an empty key list", with([](GroupCtrl& c) { c.author_keys["mb-m"] = {}; }), lacks},
      {"a key without Ed25519 text", with([](GroupCtrl& c) {
         c.author_keys["mb-m"] = {{"", "c"}};
       }),
       lacks},
      {"no owner", with([](GroupCtrl& c) {
         for (auto& m : c.members) m.role = "member";
       }),
       MessagingError::Kind::Crypto},
      {"the owner's keys without the delivering device", with([](GroupCtrl& c) {
         c.author_keys["mb-o"] = {{"other", "device"}};
       }),
       MessagingError::group_protocol(kSnapshotFromAnotherChannel)},
      {"a bad signature",
       [&] {
         GroupCtrl c = good;
         c.name = "подменено";
         base::Bytes b = base::to_bytes(kSnapshotTag);
         base::append(b, base::as_bytes(wire_json::to_json(c)));
         return b;
       }(),
       MessagingError::Kind::Crypto},
      {"a wrong tag", base::to_bytes(std::string_view("\0TGRPR2\0{}", 10)),
       MessagingError::Kind::Crypto},
      {"1024 members", many(1024), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = member_.snapshot();
    auto outcome = handle_group_snapshot(member_.db(), c.payload, member_.mailbox, owner_.id);
    if (c.error) {
      EXPECT_EQ(outcome.error(), *c.error);
      EXPECT_EQ(member_.snapshot(), before);
    } else {
      EXPECT_EQ(MUST(outcome), SnapshotOutcome::InviteRecorded);
    }
  }
}

TEST_F(Membership, AMemberWhoseMailboxChangesKeepsItsRowsAndNoChainIsDropped) {
  three_member_group();
  MUST(messenger_store::put_group_sender_chain(member_.db(), kGroup, admin_.mailbox,
                                               base::Bytes(32, 7), 4));
  MUST(edit(removal::Rename{"переезд"}));
  GroupCtrl moved = owner_.outbox().value();
  for (auto& m : moved.members) {
    if (m.member_id == admin_.id) m.member_mailbox = "mb-a2";
  }
  moved.author_keys["mb-a2"] = moved.author_keys.at(admin_.mailbox);
  moved.author_keys.erase(admin_.mailbox);
  EXPECT_EQ(MUST(handle_group_snapshot(member_.db(), resigned(owner_, moved), member_.mailbox,
                                       owner_.id)),
            SnapshotOutcome::Applied);
  EXPECT_EQ(member_.rows(), "a mb-a2 admin\nm mb-m member\no mb-o owner\n");
  EXPECT_TRUE(
      MUST(messenger_store::read_group_sender_chain(member_.db(), kGroup, admin_.mailbox)));
}

// A member whom the owner met at the request mailbox of its name was once listed under that
// mailbox and, not seeing its own there, read that it was removed; the owner's next change
// lists it under the account mailbox its card gave, and the member sees itself again. A card
// naming a mailbox that another contact holds moves nobody.
TEST_F(Membership, AMemberListedUnderItsRequestMailboxMovesToItsCardsMailboxAtTheNextChange) {
  three_member_group();
  const struct {
    const char* name;
    std::string card;
    std::string rows;
  } cases[] = {
      {"a card naming another contact's mailbox", "mb-a",
       "a mb-a admin\nm mb-req-m member\no mb-o owner\n"},
      {"a card naming its own account mailbox", "mb-m", kThree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row and the contact as the owner's profile held them before this release.
    MUST(messenger_store::add_group_member(owner_.db(), kGroup, member_.id, "mb-req-m", "member"));
    owner_.blob(keys::contact_mailbox(member_.id), "mb-req-m");
    owner_.blob("card_mb:" + member_.id, c.card);
    MUST(edit(removal::Rename{c.name}));
    EXPECT_EQ(owner_.rows(), c.rows);
    EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Applied);
    EXPECT_EQ(member_.rows(), c.rows);
    owner_.sent();
  }
  EXPECT_TRUE(
      v2::roster_authorizes(member_.db(), kGroup, member_.mailbox, member_.own().public_key()));
}

TEST_F(Membership, AFailureAtAnyWriteOfASnapshotOrAnEditLeavesTheStoreAsItWas) {
  three_member_group();
  MUST(removal::request_member_removal(admin_.db(), kGroup, admin_.mailbox, "m"));
  MUST(edit(removal::Rename{"перемена"}));
  const base::Bytes payload = owner_.outbox_payload();
  EXPECT_EQ(MUST(admin_.all_or_nothing([&] {
              return handle_group_snapshot(admin_.db(), payload, admin_.mailbox, owner_.id);
            })),
            SnapshotOutcome::Applied);
  owner_.sent();
  t::PeerDevice newcomer;
  owner_.contact("n", "Trusted", wire_json::to_json(newcomer.identity.public_key()));
  MUST(owner_.all_or_nothing([&] { return edit(removal::AddMember{"n", "mb-n"}); }));
  EXPECT_EQ(owner_.epoch(), 5u);
}

}  // namespace
}  // namespace messenger_app::groups
