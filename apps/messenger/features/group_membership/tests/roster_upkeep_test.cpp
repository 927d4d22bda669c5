// The upkeep of owner snapshots on real profiles: snapshots owed to members a send did not
// reach, stale rosters rebuilt only on the owner's controlling device, and the groups a
// contact's key change marks stale, with the contacts' mailboxes read 64 per query.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <cstring>

#include "membership_fixture.h"

namespace messenger_app::groups {
namespace {

using testing::kGroup;
using testing::Membership;
using testing::Person;

using RosterUpkeep = Membership;

TEST_F(RosterUpkeep, AnOwedSnapshotGoesBackOnceAnOwedMemberIsReachable) {
  three_member_group();
  MUST(edit(removal::Rename{"новое"}));
  const GroupCtrl snapshot = owner_.outbox().value();
  auto requeue = [&] { return MUST(removal::requeue_owed(owner_.db(), kGroup, owner_.mailbox)); };
  const std::string owed_key = removal::keys::snapshot_owed(kGroup);

  MUST(removal::note_owed(owner_.db(), snapshot, {}));
  EXPECT_EQ(owner_.blob_text(owed_key), "");
  owner_.sent();
  EXPECT_FALSE(requeue());

  MUST(removal::note_owed(owner_.db(), snapshot, {"mb-m"}));
  owner_.contact("m", "Blocked", wire_json::to_json(member_.own().public_key()));
  EXPECT_FALSE(requeue());  // the gate is closed: the record waits
  EXPECT_NE(owner_.blob_text(owed_key), "");
  owner_.contact("m", "Trusted", wire_json::to_json(member_.own().public_key()));
  EXPECT_TRUE(requeue());
  EXPECT_EQ(owner_.outbox(), snapshot);
  EXPECT_FALSE(requeue());  // a control waits: nothing more
  EXPECT_NE(owner_.blob_text(owed_key), "");

  // A snapshot of an older epoch, or a record that does not read, is dropped.
  owner_.sent();
  MUST(edit(removal::Rename{"ещё новее"}));
  owner_.sent();
  EXPECT_FALSE(requeue());
  EXPECT_EQ(owner_.blob_text(owed_key), "");
  owner_.blob(owed_key, "{");
  EXPECT_FALSE(requeue());
  EXPECT_EQ(owner_.blob_text(owed_key), "");
}

TEST_F(RosterUpkeep, AStaleRosterIsRebuiltOnlyByTheOwnersControllingDevice) {
  three_member_group();
  const std::string mark = removal::keys::roster_stale(kGroup);
  auto refresh = [&](Person& p) {
    return MUST(removal::refresh_roster(p.db(), kGroup, p.mailbox));
  };

  member_.blob(mark, "1");
  EXPECT_FALSE(refresh(member_));
  EXPECT_EQ(member_.blob_text(mark), "");

  owner_.blob(mark, "1\n");
  EXPECT_FALSE(refresh(owner_));
  EXPECT_EQ(owner_.blob_text(mark), "1\n");

  owner_.blob(mark, "1");
  MUST(edit(removal::Rename{"ждёт"}));
  EXPECT_FALSE(refresh(owner_));  // a control waits: the mark stays
  EXPECT_EQ(owner_.blob_text(mark), "1");
  owner_.sent();
  const uint64_t before = owner_.epoch();
  EXPECT_TRUE(refresh(owner_));
  EXPECT_EQ(owner_.epoch(), before + 1);
  EXPECT_EQ(owner_.outbox()->epoch, before + 1);
  EXPECT_EQ(owner_.blob_text(mark), "");
}

TEST_F(RosterUpkeep, ARekeySnapshotIsPreparedOnlyWhileTheOutboxIsEmpty) {
  three_member_group();
  MUST(edit(removal::Rename{"ждёт отправки"}));
  const GroupCtrl waiting = owner_.outbox().value();
  const std::string before = owner_.snapshot();
  MUST(removal::prepare_owner_snapshot(owner_.db(), kGroup, owner_.mailbox));
  EXPECT_EQ(owner_.snapshot(), before);
  owner_.sent();
  MUST(removal::prepare_owner_snapshot(owner_.db(), kGroup, owner_.mailbox));
  EXPECT_EQ(owner_.outbox()->epoch, waiting.epoch + 1);
  EXPECT_EQ(owner_.epoch(), waiting.epoch + 1);
  EXPECT_EQ(MUST(deliver(member_, owner_)), SnapshotOutcome::Applied);
  // Only the owner's row issues snapshots.
  EXPECT_EQ(removal::prepare_owner_snapshot(member_.db(), kGroup, member_.mailbox).error(),
            messaging::MessagingError::group_protocol(kNotControllerRevision));
}

TEST_F(RosterUpkeep, AnEpochAtTheTopIsNeverAdvanced) {
  three_member_group();
  owner_.blob(keys::epoch(kGroup), std::string(8, '\xff'));
  const std::string before = owner_.snapshot();
  EXPECT_EQ(edit(removal::Rename{"последнее"}).error(), messaging::MessagingError::Kind::Store);
  EXPECT_EQ(owner_.snapshot(), before);
}

// Counts the batched key-value reads on a connection while it lives.
class BatchReads {
 public:
  explicit BatchReads(messenger_store::EncryptedDb& db) : handle_(db.connection().handle()) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &BatchReads::on_statement, this);
  }
  ~BatchReads() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  int count() const { return count_; }

 private:
  static int on_statement(unsigned, void* self, void*, void* sql) {
    if (std::strstr(static_cast<const char*>(sql), "FROM security_state WHERE key IN"))
      ++static_cast<BatchReads*>(self)->count_;
    return 0;
  }
  sqlite3* handle_;
  int count_ = 0;
};

TEST_F(RosterUpkeep, AKeyChangeMarksTheGroupsOfTheContactWhoOwnsTheMailbox) {
  three_member_group();
  MUST(messenger_store::create_group(owner_.db(), "g2", "вторая", "o", 2));
  MUST(messenger_store::add_group_member(owner_.db(), "g2", "m-alias", "mb-m", "member"));
  MUST(messenger_store::create_group(owner_.db(), "g3", "третья", "o", 3));
  MUST(messenger_store::add_group_member(owner_.db(), "g3", "a", "mb-a", "member"));
  auto stale = [&](std::string_view group) {
    return owner_.blob_text(removal::keys::roster_stale(group)).value_or("");
  };

  // A later contact holding the same mailbox does not own it.
  owner_.contact("m-later", "Trusted", "{}");
  owner_.blob(keys::contact_mailbox("m-later"), " mb-m ");
  MUST(removal::note_key_changed(owner_.db(), "m-later"));
  EXPECT_EQ(stale(kGroup) + stale("g2") + stale("g3"), "");

  MUST(removal::note_key_changed(owner_.db(), "m"));
  EXPECT_EQ(stale(kGroup), "1");
  EXPECT_EQ(stale("g2"), "1");
  EXPECT_EQ(stale("g3"), "");
}

TEST_F(RosterUpkeep, ContactMailboxesAreReadSixtyFourAtATimeUntilAllAreMapped) {
  MUST(messenger_store::create_group(owner_.db(), kGroup, "g", "o", 1));
  MUST(messenger_store::add_group_member(owner_.db(), kGroup, "late", "mb-late", "member"));
  {
    auto tx = MUST(owner_.db().immediate_tx());
    for (int i = 0; i < 127; ++i) {
      const std::string id = "c" + std::to_string(1000 + i);
      owner_.contact(id, "Trusted", "{}");
      owner_.blob(keys::contact_mailbox(id), "mb-" + id);
    }
    MUST(tx.commit());
  }
  // The contacts a and m come first, then 127 more, then "late" as the 130th: reads of 64, 64
  // and 2 mailboxes reach it.
  owner_.contact("late", "Trusted", "{}");
  owner_.blob(keys::contact_mailbox("late"), "mb-late");
  {
    BatchReads reads(owner_.db());
    MUST(removal::note_key_changed(owner_.db(), "late"));
    EXPECT_EQ(reads.count(), 3);
  }
  EXPECT_EQ(owner_.blob_text(removal::keys::roster_stale(kGroup)), "1");
  {
    // No row names "c1000" or its mailbox: no mailbox is read at all.
    BatchReads reads(owner_.db());
    MUST(removal::note_key_changed(owner_.db(), "c1000"));
    EXPECT_EQ(reads.count(), 0);
  }
  // Mapped early: a row of the first contact's mailbox needs one read only.
  MUST(messenger_store::add_group_member(owner_.db(), kGroup, "a", "mb-a", "member"));
  BatchReads reads(owner_.db());
  MUST(removal::note_key_changed(owner_.db(), "a"));
  EXPECT_EQ(reads.count(), 1);
}

}  // namespace
}  // namespace messenger_app::groups
