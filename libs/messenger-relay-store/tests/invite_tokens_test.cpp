/*
 * The tests add, list, look up and remove invite tokens. Creation times are kept only to the
 * minute, so the list order rests on that minute first and on the order of addition within it.
 * Most tests use an in-memory store; the one that checks the stored minute reads the rows of a
 * file store.
 */
#include <gtest/gtest.h>

#include "messenger_relay_store/relay_store.h"
#include "store_test_util.h"

namespace {

using messenger_relay_store::RelayMode;
using messenger_relay_store::RelayStore;
using namespace relay_store_test;
using Tokens = std::vector<std::string>;

RelayStore invite_only_store() {
  return MUST(RelayStore::open_in_memory(test_limits(), RelayMode::InviteOnly));
}

TEST(RelayStoreInviteTokens, NewestFirstAndFirstAdditionKept) {
  auto store = invite_only_store();
  MUST(store.add_invite_token("A", 120));
  MUST(store.add_invite_token("B", 150));
  // 120, 150 and 179 all round down to 120, so only the order of addition separates these three.
  MUST(store.add_invite_token("C", 179));  // same minute: last added first
  EXPECT_EQ(MUST(store.list_invite_tokens()), (Tokens{"C", "B", "A"}));

  // If the later time replaced the stored one, A would move to the front.
  MUST(store.add_invite_token("A", 100000));  // already there: keeps its place
  EXPECT_EQ(MUST(store.list_invite_tokens()), (Tokens{"C", "B", "A"}));

  MUST(store.add_invite_token("D", 60));   // an earlier minute goes last
  MUST(store.add_invite_token("E", 180));  // a later minute goes first
  EXPECT_EQ(MUST(store.list_invite_tokens()), (Tokens{"E", "C", "B", "A", "D"}));
}

TEST(RelayStoreInviteTokens, CreationTimeIsTheMinute) {
  TempDir dir;
  auto path = dir.file("relay.db");
  auto store = open_file(path, "k");
  // Rounding goes down, not towards zero: -1 is stored as -60, while 119 becomes 60.
  struct Case {
    const char* token;
    int64_t now, stored;
  } cases[] = {{"t-1", -1, -60}, {"t119", 119, 60}, {"t0", 0, 0}, {"t60", 60, 60}};
  for (const auto& c : cases) MUST(store.add_invite_token(c.token, c.now));
  auto db = inspect(path, "k");
  for (const auto& c : cases) {
    auto statement = MUST(db.prepare("SELECT created_at FROM invite_tokens WHERE token = ?1;"));
    MUST(statement.bind_text(1, c.token));
    ASSERT_TRUE(MUST(statement.step()));
    EXPECT_EQ(statement.column_int64(0), c.stored) << c.token;
  }
}

TEST(RelayStoreInviteTokens, HasAndRemove) {
  auto store = invite_only_store();
  // The answer tells whether a token was there to remove; a missing one is no error.
  EXPECT_FALSE(MUST(store.remove_invite_token("T")));
  MUST(store.add_invite_token("T", 60));
  EXPECT_TRUE(MUST(store.has_invite("T")));
  EXPECT_TRUE(MUST(store.remove_invite_token("T")));
  EXPECT_FALSE(MUST(store.has_invite("T")));
  EXPECT_FALSE(MUST(store.remove_invite_token("T")));
  EXPECT_EQ(MUST(store.list_invite_tokens()), Tokens{});
}

TEST(RelayStoreInviteTokens, ComparedAsExactText) {
  auto store = invite_only_store();
  const std::string odd = "x'); DELETE FROM invite_tokens; --";
  MUST(store.add_invite_token("Tok", 60));
  MUST(store.add_invite_token(odd, 60));
  // Neither case, spaces nor a prefix may match, and a failed removal must leave "Tok" in place.
  for (auto other : {"tok", "Tok ", " Tok", "To", ""}) {
    EXPECT_FALSE(MUST(store.has_invite(other))) << other;
    EXPECT_FALSE(MUST(store.remove_invite_token(other))) << other;
  }
  EXPECT_TRUE(MUST(store.has_invite("Tok")));
  EXPECT_TRUE(MUST(store.has_invite(odd)));
  // Both were added in the same minute, so the later addition, odd, comes first.
  EXPECT_EQ(MUST(store.list_invite_tokens()), (Tokens{odd, "Tok"}));
}

}  // namespace
