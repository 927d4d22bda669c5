// The group list, members and membership edits over a real profile store and the real group
// core: the local role checks, the core's refusals as the interface gets them, and the jobs.
#include "app_lib/conversations/group_membership.h"

#include <gtest/gtest.h>

#include <functional>

#include "app_lib/conversations/group_creation.h"
#include "base/encoding.h"
#include "blake3/blake3.h"
#include "group_profile.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"

namespace app_lib {
namespace {

using testing::group_refusal;
using testing::kMine;

// The group core's refusals, in the words the page shows.
constexpr std::string_view kChangeStillPending =
    "Предыдущее изменение состава ещё ожидает рассылки";
// The core gives this one sentence both for a member already in the roster and for an addition
// beyond the size limit, so the tests for the two cases expect the same text.
constexpr std::string_view kInvalidNewMember = "Недопустимый или уже добавленный участник";
constexpr std::string_view kRemovalNotAllowed =
    "Удалять участников может владелец или администратор";
constexpr std::string_view kMemberNotFound = "Участник не найден";
constexpr std::string_view kCannotRemoveOwnerOrSelf = "Нельзя удалить владельца или себя";
// Unlike kChangeStillPending, this text also names the owner's decision. It answers a second
// removal while an admin's first one is still waiting.
constexpr std::string_view kRemovalStillPending =
    "Предыдущее изменение состава ещё ожидает рассылки или решения владельца";

// Both setups use the id "g" but put this profile on opposite sides of the ownership check, so a
// test picks its role by the setup it calls. They write rows directly to the store and leave no
// job behind.
class GroupMembership : public testing::GroupProfile {
 protected:
  // This profile's group "g", owned here, with only the owner's row.
  void own_group() { group("g", kMine, {{kMine, kMine, "owner"}}); }
  // Group "g" owned by another profile, in which this one is an admin.
  void admin_group() {
    // This profile's row has the member id "me" but the mailbox kMine, so only a lookup by mailbox
    // can find its role here.
    group("g", "mb-o", {{"o", "mb-o", "owner"}, {"me", kMine, "admin"}, {"m", "mb-m", "member"}});
  }

  // Ids come in the order list_groups gives them, which lets a test check sorting as well as
  // presence.
  std::vector<std::string> group_ids() {
    std::vector<std::string> ids;
    for (const auto& group : MUST(list_groups(app))) ids.push_back(group.group_id);
    return ids;
  }
};

TEST_F(GroupMembership, OwnerEditsWithTheirLocalChecks) {
  own_group();
  struct Case {
    const char* what;
    std::function<base::Result<void, std::string>()> edit;
    std::string refusal;
  };
  // The profile owns "g", so none of these can fail for lack of rights. "Admin" and " admin" show
  // that a role is compared exactly, without trimming or case folding, and "owner" cannot be
  // handed out as a role. Ids, mailboxes and names count as missing when only whitespace is left.
  const Case refused[] = {
      {"capital role", [&] { return group_set_role(*state, "g", kMine, "Admin"); },
       "недопустимая роль"},
      {"blank before role", [&] { return group_set_role(*state, "g", kMine, " admin"); },
       "недопустимая роль"},
      {"owner role", [&] { return group_set_role(*state, "g", kMine, "owner"); },
       "недопустимая роль"},
      {"blank member id", [&] { return group_add_member(*state, "g", "   ", "mb-x"); },
       "укажите id и mailbox участника"},
      {"blank mailbox", [&] { return group_add_member(*state, "g", "x", "\t "); },
       "укажите id и mailbox участника"},
      {"blank contact id", [&] { return group_add_contact(*state, "g", "  "); },
       "выберите контакт"},
      {"blank name", [&] { return rename_group(*state, "g", " \n"); }, "укажите название группы"},
  };
  for (const auto& c : refused) {
    auto answer = c.edit();
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.refusal) << c.what;
  }
  EXPECT_TRUE(take_jobs().empty());

  // Only bob gets an "mb:" entry. Carol and dave have a key but no mailbox yet, so adding them as
  // contacts has to work the mailbox out.
  keyed_contact("bob", "mb-bob");
  keyed_contact("carol");
  keyed_contact("dave");
  // Both values are trimmed before they are stored: "  bob " becomes "bob" and " mb-bob\t" becomes
  // "mb-bob".
  ASSERT_TRUE(group_add_member(*state, "g", "  bob ", " mb-bob\t"));
  EXPECT_EQ(rows("g"), "bob mb-bob member\nmb-me mb-me owner\n");
  ASSERT_EQ(services.workers.jobs.size(), 1u);
  // The job carries the profile's directory name, the swarm relay, and then the group id with the
  // own mailbox as its fields.
  EXPECT_EQ(services.workers.jobs[0], (testing::RecordedJob{"group-rekey",
                                                            root.path().filename().string(),
                                                            "https://swarm.example",
                                                            {"g", "mb-me"}}));
  // Bob's job is dropped here so that the count of four further down covers only the later edits.
  services.workers.jobs.clear();

  // The snapshot of that change has not gone out yet.
  auto early = group_add_member(*state, "g", "carol", "mb-carol");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), group_refusal(kChangeStillPending));
  // A refused edit must leave the roster exactly as it was, with no row for carol.
  EXPECT_EQ(rows("g"), "bob mb-bob member\nmb-me mb-me owner\n");
  EXPECT_TRUE(take_jobs().empty());

  // The recording worker runs no job, so a change never goes out by itself. Without this call
  // before each further edit, the core would answer kChangeStillPending again.
  sent("g");
  ASSERT_TRUE(group_add_contact(*state, "g", " carol "));  // no "mb:" entry: the id is the mailbox
  sent("g");
  // The stored entry has blanks around it and is trimmed on use, so dave's row gets "mb-dave".
  blob("mb:dave", " mb-dave ");
  ASSERT_TRUE(group_add_contact(*state, "g", "dave"));
  sent("g");
  ASSERT_TRUE(group_set_role(*state, "g", "bob", "admin"));
  sent("g");
  ASSERT_TRUE(rename_group(*state, "g", "  Семья "));
  EXPECT_EQ(rows("g"),
            "bob mb-bob admin\ncarol carol member\ndave mb-dave member\nmb-me mb-me owner\n");
  EXPECT_EQ(MUST(messenger_store::list_groups(store_of(db())))[0].name, "Семья");
  // Carol, dave, the role and the new name make four changes, each with its own job. The refused
  // early attempt adds none.
  EXPECT_EQ(take_jobs(), std::vector<std::string>(4, "group-rekey"));

  // The core's own refusals pass through as its debug text; a repeated member is one of them.
  sent("g");
  // The rename was marked as sent just before, so this refusal is about bob being in the roster
  // already and not about a pending change.
  auto again = group_add_member(*state, "g", "bob", "mb-bob");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), group_refusal(kInvalidNewMember));
}

// A contact is listed under the mailbox its own program knows itself by: the account mailbox
// its card gave, where it was met through another (the request mailbox of a TavID name), unless
// that mailbox is another contact's; else where its messages go.
TEST_F(GroupMembership, AContactIsListedUnderTheAccountMailboxItsCardGave) {
  own_group();
  // Bob is not added to the group. He exists so that "mb-bob" belongs to a contact when mallory's
  // card claims it.
  keyed_contact("bob", "mb-bob");
  // The contact id and the mailbox are both the request mailbox. The card's " mb-anna " is trimmed
  // and replaces only the mailbox, so the row reads "mb-req-anna mb-anna".
  keyed_contact("mb-req-anna", "mb-req-anna");
  blob("card_mb:mb-req-anna", " mb-anna ");
  keyed_contact("mallory", "mb-mallory");
  // The card names bob's mailbox, so it is not believed and mallory stays under "mb-mallory".
  // Otherwise her row would point at another contact's mailbox.
  blob("card_mb:mallory", "mb-bob");
  // Vera has no "mb:" entry. The card's mailbox comes before the fallback to the contact id, which
  // would have given "vera vera".
  keyed_contact("vera");
  blob("card_mb:vera", "mb-vera");
  for (std::string_view contact : {"mb-req-anna", "mallory", "vera"}) {
    ASSERT_TRUE(group_add_contact(*state, "g", contact)) << contact;
    sent("g");
  }
  EXPECT_EQ(rows("g"),
            "mallory mb-mallory member\nmb-me mb-me owner\nmb-req-anna mb-anna member\n"
            "vera mb-vera member\n");
  EXPECT_EQ(take_jobs(), std::vector<std::string>(3, "group-rekey"));
}

TEST_F(GroupMembership, AtMostOneThousandTwentyFourMembers) {
  own_group();
  {
    // The rows go straight into the store, past the core, so no change is pending when the limit
    // is tested. The loop writes 1023 members, which with the owner's row makes 1024.
    auto tx = MUST(store_of(db()).immediate_tx());
    for (int i = 1; i < 1024; ++i) {
      const std::string id = "member-" + std::to_string(i);
      MUST(messenger_store::add_group_member(store_of(db()), "g", id, "mb-" + id, "member"));
    }
    MUST(tx.commit());
  }
  // This would be row 1025. The owner counts towards the limit.
  auto full = group_add_member(*state, "g", "one-more", "mb-one-more");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), group_refusal(kInvalidNewMember));
  EXPECT_EQ(MUST(messenger_store::list_group_members(store_of(db()), "g")).size(), 1024u);
}

TEST_F(GroupMembership, OnlyTheOwnerEditsAndCannotLeave) {
  admin_group();
  // The lookup takes the mailbox, not the member id "me".
  EXPECT_EQ(my_group_role(backend(), "g", kMine), "admin");
  // Being an admin is not enough for these four edits. The refusals are the commands' own
  // constants, not sentences of the core.
  EXPECT_EQ(group_add_member(*state, "g", "x", "mb-x").error(), kOnlyOwnerAdds);
  EXPECT_EQ(group_add_contact(*state, "g", "x").error(), kOnlyOwnerAdds);
  EXPECT_EQ(group_set_role(*state, "g", "m", "admin").error(), kOnlyOwnerSetsRoles);
  EXPECT_EQ(rename_group(*state, "g", "x").error(), kOnlyOwnerRenames);

  own_group();
  auto leave = leave_group(*state, "g");
  ASSERT_FALSE(leave);
  EXPECT_EQ(leave.error(), kOwnerCannotLeave);
  EXPECT_EQ(group_ids(), std::vector<std::string>{"g"});
}

// An admin's removal is a request: it answers "pending-owner", marks the group as having a removal
// pending and posts a job.
TEST_F(GroupMembership, AdminRemovalWaitsForTheOwner) {
  admin_group();
  struct Case {
    const char* member;
    std::string refusal;
  } refused[] = {
      {"", group_refusal(kMemberNotFound)},
      {" m", group_refusal(kMemberNotFound)},  // the id is taken as it comes
      {"o", group_refusal(kCannotRemoveOwnerOrSelf)},
      {"me", group_refusal(kCannotRemoveOwnerOrSelf)},
  };
  for (const auto& c : refused)
    EXPECT_EQ(group_remove_member(*state, "g", c.member).error(), c.refusal);

  EXPECT_EQ(MUST(group_remove_member(*state, "g", "m")), "pending-owner");
  const auto listed = MUST(list_groups(app));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].removal_pending);
  EXPECT_EQ(take_jobs(), std::vector<std::string>{"group-rekey"});
  // Even the same request again is refused while the first one waits.
  EXPECT_EQ(group_remove_member(*state, "g", "m").error(), group_refusal(kRemovalStillPending));

  // An admin may leave: the group disappears from the list, nothing is posted.
  ASSERT_TRUE(leave_group(*state, "g"));
  EXPECT_TRUE(group_ids().empty());
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(GroupMembership, OwnerRemovalIsAppliedAtOnce) {
  own_group();
  // The member is added through the command and the change marked as sent, so no earlier change
  // stands in the way of the removal.
  keyed_contact("m", "mb-m");
  ASSERT_TRUE(group_add_member(*state, "g", "m", "mb-m"));
  sent("g");
  // The owner needs nobody's consent: the row is gone at once, no removal stays pending, and the
  // id moves to former_members.
  EXPECT_EQ(MUST(group_remove_member(*state, "g", "m")), "accepted-owner");
  EXPECT_EQ(rows("g"), "mb-me mb-me owner\n");
  EXPECT_FALSE(MUST(list_groups(app))[0].removal_pending);
  EXPECT_EQ(MUST(list_groups(app))[0].former_members, std::vector<std::string>{"m"});

  // A plain member may not remove anyone.
  group("h", "mb-o", {{"o", "mb-o", "owner"}, {"me", kMine, "member"}, {"m", "mb-m", "member"}});
  EXPECT_EQ(group_remove_member(*state, "h", "m").error(), group_refusal(kRemovalNotAllowed));
}

TEST_F(GroupMembership, ListHidesLeftGroupsNewestFirst) {
  const std::pair<const char*, const char*> groups[] = {
      {"old", nullptr}, {"kept-0", "0"}, {"kept-11", "11"}, {"left", "1"}, {"new", nullptr}};
  // Creation times run from 1 for "old" to 5 for "new", so newest first is the reverse of the
  // table.
  int64_t created = 1;
  for (const auto& [id, mark] : groups) {
    MUST(messenger_store::create_group(store_of(db()), id, id, kMine, created++));
    // Only the exact value "1" hides a group. "0" and "11" leave it listed, as does having no mark
    // at all.
    if (mark) blob(std::string("group_left:") + id, mark);
  }
  EXPECT_EQ(group_ids(), (std::vector<std::string>{"new", "kept-11", "kept-0", "old"}));
}

TEST_F(GroupMembership, MemberNames) {
  group("g", "mb-o",
        {{"o", "mb-o", "owner"},
         {"me", kMine, "member"},
         {"p", "mb-p", "member"},
         {"q", "mb-q", "member"}});
  // The alias set for the own id is ignored, because the own row is always shown as "Вы".
  blob("calias:me", "Я сам");
  // An alias wins over the profile name, so "o" is shown as "Босс" and not "Olga". The empty alias
  // of "p" counts as none, and "Pavel" is used.
  blob("calias:o", "Босс");
  blob("cprof_name:o", "Olga");
  blob("calias:p", "");
  blob("cprof_name:p", "Pavel");
  // "q" is the owner's name for the member; here the member is the contact whose messages come
  // from their mailbox, a request of theirs, named by its key (BLAKE3 of "BBBB", b3sum).
  MUST(messenger_store::put_crypto_contact(
      store_of(db()), "inbox-q", std::nullopt,
      base::as_bytes(R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})"), "PendingInbound"));
  // This entry ties the contact to the member "q" through the mailbox, since their ids differ.
  blob("mb:inbox-q", "mb-q");
  // "r" came as a request from a session after an earlier one was declined: the contact names no
  // mailbox, but its key is the one the roster vouches for under the member's.
  const auto r_key = messenger_crypto::DeviceIdentity::create().public_key();
  MUST(messenger_store::put_crypto_contact(store_of(db()), "req-r", std::nullopt,
                                           base::as_bytes(wire_json::to_json(r_key)),
                                           "Unverified"));
  blob("calias:req-r", "Родион");
  // With no "mb:" entry for "req-r", the vouched key is the only link between the contact and the
  // member "r".
  MUST(messenger_app::face::testing::vouch_member_key(db(), "g", "mb-r", r_key));
  MUST(messenger_store::add_group_member(store_of(db()), "g", "r", "mb-r", "member"));
  const auto members = MUST(group_members(*state, "g"));
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0], (GroupMember{"me", "mb-me", "member", true, "Вы"}));
  EXPECT_EQ(members[1], (GroupMember{"o", "mb-o", "owner", false, "Босс"}));
  EXPECT_EQ(members[2], (GroupMember{"p", "mb-p", "member", false, "Pavel"}));
  // No name is known for "q", so the name stays empty and six hex digits of the key's hash tell
  // the member apart.
  EXPECT_EQ(members[3], (GroupMember{"q", "mb-q", "member", false, "", "255ec9"}));
  // The key is new on each run, so the tag is computed here. The hash is taken over the base64
  // text of the key, not its decoded bytes.
  EXPECT_EQ(members[4],
            (GroupMember{"r", "mb-r", "member", false, "Родион",
                         base::to_hex(blake3::hash(base::as_bytes(r_key.curve25519_b64)))
                             .substr(0, 6)}));
  // An unknown group gives an empty list, not an error.
  EXPECT_TRUE(MUST(group_members(*state, "unknown")).empty());
}

TEST_F(GroupMembership, WithoutOwnMailbox) {
  own_group();
  // Ownership is recognised by the own mailbox. Once it is gone, this profile no longer counts as
  // owner of its own group and no row is marked as its own.
  MUST(messenger_store::delete_blob(store_of(db()), "my_mailbox"));
  EXPECT_EQ(group_add_member(*state, "g", "x", "mb-x").error(), kOnlyOwnerAdds);
  EXPECT_EQ(rename_group(*state, "g", "x").error(), kOnlyOwnerRenames);
  for (const auto& member : MUST(group_members(*state, "g"))) EXPECT_FALSE(member.is_me);
  group_rekey_now(backend(), "g");
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(GroupMembership, RekeyWithoutRelayOnlyTellsWhy) {
  // The profile has no relay setting of its own, so emptying the swarm list leaves no relay at
  // all.
  services.relays.swarm = std::vector<std::string>{};
  ::testing::internal::CaptureStderr();
  group_rekey_now(backend(), "g");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[group] задание воркеру НЕ поставлено: не настроен relay (вкладка Настройки)\n");
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(GroupMembership, LockedProfile) {
  own_group();
  lock_profile();
  // Every command runs while the array is being filled. The calls below stand apart because their
  // results carry other value types.
  const base::Result<void, std::string> answers[] = {
      group_add_member(*state, "g", "x", "y"), group_add_contact(*state, "g", "x"),
      group_set_role(*state, "g", "x", "admin"), rename_group(*state, "g", "x"),
      leave_group(*state, "g")};
  for (const auto& answer : answers) EXPECT_EQ(answer.error(), "locked");
  EXPECT_EQ(group_remove_member(*state, "g", "x").error(), "locked");
  EXPECT_EQ(group_members(*state, "g").error(), "locked");
  EXPECT_EQ(list_groups(app).error(), "locked");
}

// What the core refuses reaches the page in the core's own words, and no job follows it.
TEST_F(GroupMembership, TheCoresRefusalsReachThePageAndPostNothing) {
  messenger_app::face::testing::FakeSession core;
  core.fake_groups.refusal = {messenger_app::face::GroupsError::Store, "the store is busy"};
  // The invite has to be listed, or accepting would end with kInviteNotFound before the core is
  // asked.
  core.fake_groups.invites = {{.group_id = "offered", .name = "Соседи"}};
  // This is the mailbox in the seeded rows, so the commands' own owner and mailbox checks pass and
  // the refusal can come from the core.
  core.fake_contacts.own_mailbox_text = kMine;
  services.face_session = &core;
  own_group();
  // Leaving needs a group owned by someone else, because leaving "g" would be refused locally with
  // kOwnerCannotLeave.
  group("joined", "mb-o", {{"o", "mb-o", "owner"}, {"me", kMine, "member"}});
  const std::pair<const char*, std::function<base::Result<void, std::string>()>> commands[] = {
      {"rename", [&] { return rename_group(*state, "g", "Новое"); }},
      {"add a member", [&] { return group_add_member(*state, "g", "x", "mb-x"); }},
      {"set a role", [&] { return group_set_role(*state, "g", kMine, "admin"); }},
      {"remove a member",
       [&]() -> base::Result<void, std::string> {
         // The removal answers with a text. Only its error is passed on, so that it fits the
         // common signature of the table.
         TRY(group_remove_member(*state, "g", "x"));
         return base::ok();
       }},
      {"leave", [&] { return leave_group(*state, "joined"); }},
      {"accept an invite", [&] { return accept_group_invite(*state, "offered"); }},
      {"decline an invite", [&] { return decline_group_invite(*state, "offered"); }},
  };
  for (const auto& [what, command] : commands) {
    auto answer = command();
    ASSERT_FALSE(answer) << what;
    EXPECT_EQ(answer.error(), "the store is busy") << what;
  }
  EXPECT_TRUE(take_jobs().empty());
  // Seven commands make seven calls, so each one got past its local checks. Renaming, adding and
  // setting a role all reach the core as "edit".
  EXPECT_EQ(
      core.fake_groups.calls,
      (std::vector<std::string>{"edit g", "edit g", "edit g", "request_removal g", "leave joined",
                                "accept_invite offered", "decline_invite offered"}));
  // The fixture outlives core, which is local to this test, so the pointer is taken back while
  // core still exists.
  services.face_session = nullptr;
}

}  // namespace
}  // namespace app_lib
