/*
 * Checks how groups, their rosters and their sender chains are stored, and that the three are kept
 * independently. Writes go through the store's functions and are read back through them, with raw
 * SQL used to plant values those functions would not write. Repeating a write replaces the earlier
 * row, and changes aimed at an absent row succeed without creating one.
 */
#include "messenger_store/groups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/byte_fixtures.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::GroupListItem;
using messenger_store::GroupMemberItem;
using namespace store_test;

using base::testing::bytes;

class StoreGroups : public ::testing::Test {
 protected:
  std::vector<GroupMemberItem> members(std::string_view group) {
    return MUST(messenger_store::list_group_members(db_, group));
  }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreGroups, GroupsNewestFirstAndReplacedWhole) {
  using namespace messenger_store;
  MUST(create_group(db_, "g1", "friends", "alice", 10));
  MUST(create_group(db_, "g2", "work", "bob", 20));
  MUST(add_group_member(db_, "g1", "alice", "mb-a", "owner"));
  // Creating an existing id replaces its name, owner and time. The new time, 30, moves g1 ahead of
  // g2 at 20; with its old time of 10 it would come second.
  MUST(create_group(db_, "g1", "old friends", "carol", 30));
  MUST(rename_group(db_, "g2", "office"));
  MUST(rename_group(db_, "absent", "x"));
  EXPECT_EQ(MUST(list_groups(db_)), (std::vector<GroupListItem>{
                                        {"g1", "old friends", "carol", 30},
                                        {"g2", "office", "bob", 20},
                                    }));
  EXPECT_EQ(members("g1").size(), 1u);  // the roster is untouched
}

TEST_F(StoreGroups, RostersInByteOrderAndRolesReplaced) {
  using namespace messenger_store;
  // No group "g" is ever created: a roster can be written without its group row.
  MUST(add_group_member(db_, "g", "bob", "mb-b", "member"));
  MUST(add_group_member(db_, "g", "Zed", "mb-z", "member"));
  MUST(add_group_member(db_, "g", "alice", "mb-a", "owner"));
  MUST(add_group_member(db_, "g", "bob", "mb-b2", "admin"));
  MUST(add_group_member(db_, "other", "x", "mb-x", "member"));
  MUST(set_group_member_role(db_, "g", "alice", "admin"));
  MUST(set_group_member_role(db_, "g", "absent", "owner"));
  // Byte order puts "Zed" before "alice", since 'Z' is 0x5A and 'a' is 0x61. Bob's second add
  // replaced both his mailbox and his role.
  EXPECT_EQ(members("g"), (std::vector<GroupMemberItem>{
                              {"Zed", "mb-z", "member"},
                              {"alice", "mb-a", "admin"},
                              {"bob", "mb-b2", "admin"},
                          }));
  MUST(remove_group_member(db_, "g", "Zed"));
  MUST(remove_group_member(db_, "g", "absent"));
  EXPECT_EQ(members("g").size(), 2u);
  EXPECT_TRUE(members("no-such-group").empty());
}

TEST_F(StoreGroups, SenderChainsOutliveTheirMemberAndUnreadableReadsAsNone) {
  using namespace messenger_store;
  EXPECT_FALSE(get_group_sender_chain(db_, "g", "alice"));
  MUST(add_group_member(db_, "g", "alice", "mb-a", "member"));
  MUST(put_group_sender_chain(db_, "g", "alice", bytes("key-0"), 0));
  MUST(put_group_sender_chain(db_, "g", "alice", bytes("key-7"), 7));
  MUST(remove_group_member(db_, "g", "alice"));
  auto chain = get_group_sender_chain(db_, "g", "alice");
  ASSERT_TRUE(chain);
  EXPECT_EQ(base::Bytes(chain->chain_key.data(), chain->chain_key.data() + chain->chain_key.size()),
            bytes("key-7"));
  EXPECT_EQ(chain->iteration, 7);

  // SQLite keeps text that isn't a number as text even in an INTEGER column, so the row exists but
  // its iteration can't be read.
  MUST(db_.connection().execute("UPDATE group_sender_chains SET iteration='seven'"));
  EXPECT_FALSE(get_group_sender_chain(db_, "g", "alice"));
  MUST(delete_group_sender_chain(db_, "g", "alice"));
  MUST(delete_group_sender_chain(db_, "g", "alice"));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM group_sender_chains"), 0);
}

// The checked read keeps "no chain" apart from a chain it cannot trust: a caller that made a
// fresh chain on a failed read would cut off every message sent under the stored one.
TEST_F(StoreGroups, TheCheckedSenderChainReadTellsAFailureFromNoChain) {
  using namespace messenger_store;
  // MUST takes the success apart first, so this checks for an empty optional, not for an error.
  EXPECT_FALSE(MUST(read_group_sender_chain(db_, "g", "alice")));
  struct Case {
    const char* iteration;
    // Empty means the read must fail. The accepted range ends at 4294967295, the largest 32-bit
    // unsigned value; one more is refused, as are a negative number, text and a blob.
    std::optional<int64_t> read;
  } cases[] = {{"0", 0},           {"4294967295", 4294967295},
               {"4294967296", {}}, {"-1", {}},
               {"'seven'", {}},    {"x'07'", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iteration);
    // Writes a good row again, so the value planted by the previous case is gone and the UPDATE
    // has one row to change.
    MUST(put_group_sender_chain(db_, "g", "alice", bytes("key"), 0));
    MUST(db_.connection().execute(std::string("UPDATE group_sender_chains SET iteration=") +
                                  c.iteration));
    auto chain = read_group_sender_chain(db_, "g", "alice");
    ASSERT_EQ(chain.has_value(), c.read.has_value());
    if (c.read) {
      EXPECT_EQ(chain.value()->iteration, *c.read);
    }
  }
  MUST(db_.connection().execute("ALTER TABLE group_sender_chains RENAME TO moved_away"));
  // Without MUST this tests the result itself: a missing table is an error here, while the
  // unchecked read below turns the same failure into "none".
  EXPECT_FALSE(read_group_sender_chain(db_, "g", "alice"));
  EXPECT_FALSE(get_group_sender_chain(db_, "g", "alice"));
}

}  // namespace
