// Pending group invites on a real profile database: newer snapshots keep their place, equal or
// declined epochs are not recorded, declining raises the declined epoch, and a stored list that
// does not read is set aside rather than lost.
#include "messenger_app/group_membership/pending_invites.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {
namespace {

namespace t = messenger_app::testing;

PendingGroupInvite invite(std::string group_id, uint64_t epoch, size_t members = 2) {
  PendingGroupInvite i{.group_id = std::move(group_id),
                       .name = "Друзья",
                       .owner_id = "o",
                       .epoch = epoch,
                       .sender = "o"};
  i.members.push_back({"o", "mb-o", "owner"});
  for (size_t n = 1; n < members; ++n)
    i.members.push_back({"m" + std::to_string(n), "mb-" + std::to_string(n), "member"});
  return i;
}

class PendingInvites : public ::testing::Test {
 protected:
  // "group@epoch" of every listed invite, in list order.
  std::string listed() {
    std::string out;
    for (const auto& i : list_pending_group_invites(db_))
      out += i.group_id + "@" + std::to_string(i.epoch) + " ";
    return out;
  }
  bool record(const PendingGroupInvite& i) { return MUST(record_pending_group_invite(db_, i)); }
  uint64_t declined(std::string_view group_id) { return declined_epoch(db_, group_id); }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(PendingInvites, ANewerSnapshotKeepsItsPlaceAndNoOtherIsRecorded) {
  struct Step {
    PendingGroupInvite invite;
    bool recorded;
    std::string list;
  } steps[] = {
      {invite("g", 5), true, "g@5 "},
      {invite("h", 1), true, "g@5 h@1 "},
      {invite("g", 4), false, "g@5 h@1 "},
      {invite("g", 5), false, "g@5 h@1 "},
      {invite("g", 6), true, "g@6 h@1 "},
      {invite("k", 1, 1025), false, "g@6 h@1 "},
      {invite("k", 1, 1024), true, "g@6 h@1 k@1 "},
  };
  for (const auto& s : steps) {
    // A refused record writes nothing: it succeeds even while every write would fail.
    if (!s.recorded) t::refuse_kv_writes(db_, "%");
    EXPECT_EQ(record(s.invite), s.recorded) << s.list;
    if (!s.recorded) MUST(db_.connection().execute("DROP TRIGGER refuse_write"));
    EXPECT_EQ(listed(), s.list);
  }
}

TEST_F(PendingInvites, DecliningRaisesTheEpochUpToWhichNothingIsOffered) {
  record(invite("g", 7));
  record(invite("h", 2));
  MUST(decline_group_invite(db_, "g"));
  EXPECT_EQ(listed(), "h@2 ");
  EXPECT_EQ(declined("g"), 7u);
  EXPECT_FALSE(record(invite("g", 6)));
  EXPECT_FALSE(record(invite("g", 7)));
  EXPECT_TRUE(record(invite("g", 8)));

  // Declining a group without an invite writes the stored epoch again, 0 when there is none.
  MUST(decline_group_invite(db_, "none"));
  EXPECT_EQ(messenger_store::get_blob(db_, keys::declined("none")), base::Bytes(8, 0));
  MUST(decline_group_invite(db_, "g"));
  MUST(decline_group_invite(db_, "g"));
  EXPECT_EQ(declined("g"), 8u);

  // The list and the epoch change together or not at all.
  t::refuse_kv_writes(db_, "group_declined:%");
  EXPECT_FALSE(decline_group_invite(db_, "h"));
  EXPECT_EQ(listed(), "h@2 ");
}

TEST_F(PendingInvites, AListThatDoesNotReadIsSetAsideBeforeItIsReplaced) {
  for (std::string_view stored :
       {"{", R"([{"group_id":"g","name":"n","owner_id":"o","members":[],"epoch":1}])"}) {
    SCOPED_TRACE(stored);
    t::put(db_, kPendingInvitesKey, base::as_bytes(stored));
    EXPECT_TRUE(list_pending_group_invites(db_).empty());
    EXPECT_TRUE(record(invite("k", 1)));
    EXPECT_EQ(listed(), "k@1 ");
    EXPECT_EQ(base::as_text(*messenger_store::get_blob(db_, kUnreadablePendingInvitesKey)), stored);
  }
}

}  // namespace
}  // namespace messenger_app::groups
