// Creating groups and settling invites over a real profile store: the group id, the member-list
// syntax, the owner's row written with the group or not at all, the slot claim's diagnostic
// lines without a relay, with slot content that cannot be built and with an unreachable relay,
// the invite link, and list, accept and decline of pending invites.
#include "app_lib/conversations/group_creation.h"

#include <gtest/gtest.h>

#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/group_relay_slot.h"
#include "base/clock.h"
#include "group_profile.h"
#include "messenger_app/face/testing/group_seeds.h"
#include "messenger_app/face/testing/profile_store.h"

namespace app_lib {
namespace {

using testing::kMine;

constexpr std::string_view kSlotStaysOpen =
    ". Гонка за первую запись слота ОТКРЫТА до явной привязки через настройки группы\n";

class GroupCreation : public testing::GroupProfile {
 protected:
  // The answer of create_group and what it wrote on standard error.
  std::pair<base::Result<std::string, std::string>, std::string> create(std::string_view name,
                                                                        std::string_view members) {
    ::testing::internal::CaptureStderr();
    auto answer = create_group(*state, name, members);
    return {std::move(answer), ::testing::internal::GetCapturedStderr()};
  }

  void invite(std::string_view group_id, uint64_t epoch, size_t members) {
    messenger_app::face::testing::SeedInvite pending{.group_id = std::string(group_id),
                                                     .name = "Приглашение",
                                                     .owner_id = "mb-o",
                                                     .epoch = epoch,
                                                     .sender = "o"};
    pending.members.push_back({"o", "mb-o", "owner"});
    for (size_t i = 1; i < members; ++i)
      pending.members.push_back({"m" + std::to_string(i), "mb-m" + std::to_string(i), "member"});
    auto tx = MUST(store_of(db()).immediate_tx());
    EXPECT_TRUE(MUST(messenger_app::face::testing::record_group_invite(db(), pending)));
    MUST(tx.commit());
  }
};

TEST_F(GroupCreation, IdNameAndMemberList) {
  blob("mb:alice", " mb-alice ");
  const uint64_t before = base::unix_millis();
  auto [answer, lines] = create("  Друзья \t", "alice, ,bob:mb-bob , :mb-y2, carol:");
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = *answer;
  // The first 8 hex digits of BLAKE3("Друзья") (b3sum), then the creation milliseconds.
  ASSERT_TRUE(id.starts_with("7d818946-")) << id;
  const uint64_t millis = std::stoull(id.substr(9));
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, base::unix_millis());
  EXPECT_EQ(id, new_group_id("Друзья", millis));

  const auto groups = MUST(messenger_store::list_groups(store_of(db())));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (messenger_store::GroupListItem{id, "Друзья", "mb-me", int64_t(millis)}));
  EXPECT_EQ(rows(id), "alice mb-alice member\nbob mb-bob member\nmb-me mb-me owner\n");
  EXPECT_EQ(lines, "[group-slot] СЛОТ НЕ ЗАНЯТ при создании " + id + ": реле не настроено" +
                       std::string(kSlotStaysOpen));
  // The new group's first snapshot goes to the members through the own mailbox's relay.
  ASSERT_EQ(services.workers.jobs.size(), 1u);
  EXPECT_EQ(services.workers.jobs[0].job, "group-rekey");
  EXPECT_EQ(services.workers.jobs[0].fields, (std::vector<std::string>{id, "mb-me"}));
}

TEST_F(GroupCreation, MemberListEntries) {
  blob("mb:erin", "   ");
  struct Case {
    const char* text;
    std::vector<ListedMember> members;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"dave:mb:x", {{"dave", "mb:x"}}},
      {"erin", {{"erin", "erin"}}},  // a blank stored mailbox: the contact id
      {" f : mb-f ,f:mb-f2", {{"f", "mb-f"}, {"f", "mb-f2"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_group_member_list(*state->lock(), c.text), c.members) << c.text;

  // The later entry of a repeated id is the one stored.
  auto [answer, lines] = create("x", "f:mb-f, f:mb-f2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(rows(*answer), "f mb-f2 member\nmb-me mb-me owner\n");
  // A blank name is stored empty.
  auto [blank, blank_lines] = create("   ", "");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->starts_with(new_group_id("", 0).substr(0, 9))) << *blank;
}

TEST_F(GroupCreation, NoGroupWithoutItsOwner) {
  MUST(store_of(db()).connection().execute(
      "CREATE TRIGGER refuse_owner BEFORE INSERT ON group_members WHEN NEW.role = 'owner' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END;"));
  auto [answer, lines] = create("Друзья", "alice:mb-alice");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_TRUE(MUST(messenger_store::list_groups(store_of(db()))).empty());
  EXPECT_TRUE(services.workers.jobs.empty());
}

TEST_F(GroupCreation, SlotThatCannotBeBuiltOrUploaded) {
  // Nothing listens there.
  testing::store_relay_settings(db(), PersistedSettings{.relay_url = "http://127.0.0.1:1"});
  auto [unreachable, lines] = create("x", "");
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(lines, "[group-slot] СЛОТ НЕ ЗАНЯТ при создании " + *unreachable +
                       ": публикация не прошла (RelayUnavailable)" + std::string(kSlotStaysOpen));
  // The descriptor stays pinned although its upload failed.
  EXPECT_EQ(MUST(group_relay(*state, *unreachable)), "http://127.0.0.1:1");

  // Without an account identity nothing can be signed: only the line of the unbuilt slot.
  MUST(messenger_store::delete_blob(store_of(db()), "reg_compartment_root_v2"));
  auto [unsigned_slot, unsigned_lines] = create("y", "");
  ASSERT_TRUE(unsigned_slot);
  const std::string head = "[group-slot] конверт для " + *unsigned_slot + " НЕ СОБРАН (";
  EXPECT_TRUE(unsigned_lines.starts_with(head)) << unsigned_lines;
  EXPECT_TRUE(unsigned_lines.ends_with(") — слот останется пустым\n")) << unsigned_lines;
  EXPECT_EQ(unsigned_lines.find('\n'), unsigned_lines.size() - 1) << unsigned_lines;
  EXPECT_EQ(MUST(group_relay(*state, *unsigned_slot)), "");
}

TEST_F(GroupCreation, Refusals) {
  MUST(messenger_store::delete_blob(store_of(db()), "my_mailbox"));
  EXPECT_EQ(create("x", "").first.error(), kPublishMailboxBeforeCreating);
  lock_profile();
  EXPECT_EQ(create("x", "").first.error(), "locked");
  EXPECT_EQ(group_invite_link(*state, "g").error(), "locked");
  EXPECT_EQ(list_group_invites(app).error(), "locked");
  EXPECT_EQ(accept_group_invite(*state, "g").error(), "locked");
  EXPECT_EQ(decline_group_invite(*state, "g").error(), "locked");
}

TEST_F(GroupCreation, InviteLink) {
  MUST(messenger_store::create_group(store_of(db()), "g-1", "Дом \"1\"\n\x01", kMine, 1));
  // Frozen from Python's json.dumps(separators=(",", ":"), ensure_ascii=False) and base64.
  EXPECT_EQ(MUST(group_invite_link(*state, "g-1")),
            "tavrin:group#eyJmcm9tIjoibWItbWUiLCJnaWQiOiJnLTEiLCJuYW1lIjoi0JTQvtC8IFwiMVwiXG5cdTAw"
            "MDEifQ");
  // An id that is no group here is its own name, untrimmed; no own mailbox is no refusal.
  MUST(messenger_store::delete_blob(store_of(db()), "my_mailbox"));
  EXPECT_EQ(MUST(group_invite_link(*state, " x ")),
            "tavrin:group#eyJmcm9tIjoiIiwiZ2lkIjoiIHggIiwibmFtZSI6IiB4ICJ9");
}

TEST_F(GroupCreation, PendingInvites) {
  EXPECT_TRUE(MUST(list_group_invites(app)).empty());
  invite("g1", 3, 3);
  invite("g2", 5, 1);
  EXPECT_EQ(MUST(list_group_invites(app)),
            (std::vector<GroupInvite>{{"g1", "Приглашение", 3}, {"g2", "Приглашение", 1}}));

  EXPECT_EQ(accept_group_invite(*state, "g3").error(), kInviteNotFound);
  blob("group_left:g1", "1");
  ASSERT_TRUE(accept_group_invite(*state, " g1\n"));
  EXPECT_NE(blob_text("group_left:g1"), "1");
  ASSERT_EQ(services.workers.jobs.size(), 1u);
  EXPECT_EQ(services.workers.jobs[0], (testing::RecordedJob{"group-distribute",
                                                            root.path().filename().string(),
                                                            "https://swarm.example",
                                                            {"g1", "mb-me"}}));

  ASSERT_TRUE(decline_group_invite(*state, " g2 "));
  ASSERT_TRUE(decline_group_invite(*state, "g2"));
  EXPECT_TRUE(MUST(list_group_invites(app)).empty());
  EXPECT_EQ(messenger_app::face::testing::declined_epoch(db(), "g2"), 5u);

  // Without a worker the invite is still accepted; nothing is posted.
  invite("g4", 1, 2);
  backend().worker.reset();
  services.workers.jobs.clear();
  ASSERT_TRUE(accept_group_invite(*state, "g4"));
  EXPECT_TRUE(MUST(list_group_invites(app)).empty());
  EXPECT_TRUE(services.workers.jobs.empty());
  // Without an own mailbox nothing is accepted.
  invite("g5", 1, 2);
  MUST(messenger_store::delete_blob(store_of(db()), "my_mailbox"));
  EXPECT_EQ(accept_group_invite(*state, "g5").error(), kPublishMailboxFirst);
  EXPECT_EQ(MUST(list_group_invites(app)).size(), 1u);
}

// An invite from a contact known here under a mailbox that is not the owner's cannot be
// joined: the person is told so in words, nothing is posted, no group appears and the invite
// stays to be declined.
TEST_F(GroupCreation, AnInviteThatDoesNotApplyIsRefusedAndStaysListed) {
  invite("g", 2, 2);
  blob("mb:o", "mb-o-before");
  auto refused = accept_group_invite(*state, "g");
  ASSERT_FALSE(refused) << "an invite that does not apply was taken";
  EXPECT_EQ(refused.error(),
            "Приглашение не принято: оно расходится с тем, что это устройство уже знает о группе "
            "и её владельце. Приглашение осталось в списке, его можно отклонить");
  EXPECT_EQ(MUST(list_group_invites(app)), (std::vector<GroupInvite>{{"g", "Приглашение", 2}}));
  EXPECT_TRUE(MUST(messenger_store::list_groups(store_of(db()))).empty());
  EXPECT_TRUE(services.workers.jobs.empty());
  ASSERT_TRUE(decline_group_invite(*state, "g"));
  EXPECT_TRUE(MUST(list_group_invites(app)).empty());
}

}  // namespace
}  // namespace app_lib
