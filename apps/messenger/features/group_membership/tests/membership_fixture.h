// Three people of one group on their own real profile databases: the owner ("o", "mb-o"), a
// future admin ("a", "mb-a") and a member ("m", "mb-m"), each knowing the other two as
// single-device contacts with pinned identities and mailboxes. Controls travel by hand: what
// one profile's outbox holds is handed to another's handler under the sender's contact id.
// Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/codec.h"
#include "messenger_app/group_membership/member_removal.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_membership/snapshots.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups::testing {

namespace t = messenger_app::testing;

inline constexpr std::string_view kGroup = "g";

struct Person : t::SenderProfile {
  Person(std::string_view id, std::string_view mailbox) : id(id), mailbox(mailbox) {}
  std::string id;
  std::string mailbox;

  void knows(Person& other) {
    contact(other.id, "Trusted", wire_json::to_json(other.own().public_key()));
    blob(keys::contact_mailbox(other.id), other.mailbox);
  }
  // "id mailbox role" per row, in the store's order.
  std::string rows() {
    std::string out;
    for (const auto& row : MUST(messenger_store::list_group_members(db(), kGroup)))
      out += row.member_id + " " + row.member_mailbox + " " + row.role + "\n";
    return out;
  }
  uint64_t epoch() { return MUST(removal::epoch(db(), kGroup)); }
  std::optional<GroupCtrl> outbox() { return MUST(removal::pending(db(), kGroup)); }
  // The waiting control as it travels: its tag and its JSON.
  base::Bytes outbox_payload() {
    auto control = outbox().value();
    base::Bytes out = base::to_bytes(control.proposal ? kProposalTag : kSnapshotTag);
    base::append(out, base::as_bytes(wire_json::to_json(control)));
    return out;
  }
  // The sender cleared the outbox after sending the snapshot to everyone.
  void sent() { MUST(removal::clear(db(), kGroup)); }
};

class Membership : public ::testing::Test {
 protected:
  Membership() {
    for (Person* p : {&owner_, &admin_, &member_}) {
      for (Person* other : {&owner_, &admin_, &member_}) {
        if (p != other) p->knows(*other);
      }
    }
  }

  // The owner's group with only the owner's row.
  void create_group() {
    MUST(messenger_store::create_group(owner_.db(), kGroup, "Друзья", owner_.id, 1));
    MUST(
        messenger_store::add_group_member(owner_.db(), kGroup, owner_.id, owner_.mailbox, "owner"));
  }
  messaging::Result<void> edit(const removal::GroupEdit& change) {
    return removal::edit_group(owner_.db(), kGroup, owner_.mailbox, change);
  }
  // The owner's waiting snapshot handed to `to` over the owner's channel.
  messaging::Result<SnapshotOutcome> deliver(Person& to, Person& from) {
    return handle_group_snapshot(to.db(), from.outbox_payload(), to.mailbox, from.id);
  }
  // The owner with the admin and the member joined; the admin made "admin".
  void three_member_group() {
    create_group();
    MUST(edit(removal::AddMember{admin_.id, admin_.mailbox}));
    owner_.sent();
    MUST(edit(removal::AddMember{member_.id, member_.mailbox}));
    for (Person* p : {&admin_, &member_}) {
      EXPECT_EQ(MUST(deliver(*p, owner_)), SnapshotOutcome::InviteRecorded);
      EXPECT_TRUE(MUST(accept_group_invite_local(p->db(), kGroup, p->mailbox)));
    }
    owner_.sent();
    MUST(edit(removal::SetRole{admin_.id, "admin"}));
    for (Person* p : {&admin_, &member_})
      EXPECT_EQ(MUST(deliver(*p, owner_)), SnapshotOutcome::Applied);
    owner_.sent();
  }

  Person owner_{"o", "mb-o"};
  Person admin_{"a", "mb-a"};
  Person member_{"m", "mb-m"};
};

}  // namespace messenger_app::groups::testing
