/*
 * Checks what forgetting a person removes from a profile and, just as closely, what it leaves. The
 * key matching rule is tested alone first; the other tests run on a store filled by populate, call
 * one of the two forget functions, then compare its report with what raw SQL finds in the tables.
 * Expected counts and ids depend on the rows populate writes, so a change there has to be carried
 * into the numbers here.
 */
#include "messenger_store/forget.h"

#include <gtest/gtest.h>

#include "messenger_store/kv.h"
#include "populate.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::forget_contact;
using messenger_store::forget_contact_keeping_channel;
using messenger_store::ForgetReport;
using messenger_store::key_names_any;
using namespace store_test;

// A key is cut at its colons and a name must equal a whole piece, case included: "x:abc:y" names
// "abc", while "xabc" and "abcd:x" do not. Empty names match nothing, not even the empty key, yet
// they don't stop the search: {"", "zz", "abc"} still finds "x:abc".
TEST(StoreKeyNames, WholeSegmentsOnly) {
  struct Case {
    const char* key;
    std::vector<std::string> names;
    bool named;
  } cases[] = {
      {"calias:abc", {"abc"}, true},
      {"calias:abc", {"ab", ""}, false},
      {"abc", {"abc"}, true},
      {"abc:", {"abc"}, true},
      {"abc:1", {"abc"}, true},
      {"x:abc", {"abc"}, true},
      {"x:abc:y", {"abc"}, true},
      {"abcd:x", {"abc"}, false},
      {"xabc", {"abc"}, false},
      {"x:abcd", {"abc"}, false},
      {"abc", {}, false},
      {"", {""}, false},
      {"x:abc", {"", "zz", "abc"}, true},
      {"ABC:1", {"abc"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_names_any(c.key, c.names), c.named) << c.key;
  }
}

// GoogleTest builds a new fixture for each test, so deletions in one are not seen by the next. The
// directory is declared before the store because the store's initializer takes its path from it.
class StoreForget : public ::testing::Test {
 protected:
  void SetUp() override { populate(db_); }
  // Results are compared as vectors, so a query expected to give more than one row needs an ORDER
  // BY.
  std::vector<std::string> all(const std::string& sql) { return texts(db_, sql); }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

// A refusal is a successful call that returns no report, which is why MUST passes and the value is
// nullopt. The last call is the control: the exact state lets the same contact go.
TEST_F(StoreForget, RequiredTrustStateMustMatchExactly) {
  struct Case {
    const char* contact;
    const char* required;
  } cases[] = {
      {"bob", "PendingInbound"},    // another state
      {"alice", "pendinginbound"},  // compared exactly
      {"dave", "PendingInbound"},   // no crypto contact row
      {"nobody", "PendingInbound"},
  };
  // Taken once, before the loop, so a change made by one refused case also shows in those after
  // it.
  auto before = summary(db_);
  for (const auto& c : cases) {
    auto forgotten = MUST(forget_contact(db_, c.contact, std::string_view(c.required)));
    EXPECT_EQ(forgotten, std::nullopt) << c.contact;
    EXPECT_EQ(summary(db_), before) << c.contact;
  }
  EXPECT_TRUE(MUST(forget_contact(db_, "alice", std::string_view("PendingInbound"))));
}

TEST_F(StoreForget, RemovesTheContactsRowsAndEveryKeyNamingIt) {
  auto report = MUST(forget_contact(db_, "alice"));
  ASSERT_TRUE(report);
  // Two chats, c1 and c2, go with their four messages. The 12 keys are the ones listed one by one
  // in the loop below, so a key added to populate that names alice changes both places.
  EXPECT_EQ(*report, (ForgetReport{.chat_threads_deleted = 2,
                                   .chat_messages_deleted = 4,
                                   .sessions_deleted = 2,
                                   .contacts_deleted = 1,
                                   .keys_deleted = 12}));
  EXPECT_EQ(all("SELECT chat_id FROM chat_threads"), std::vector<std::string>{"c3"});
  EXPECT_EQ(all("SELECT message_id FROM chat_messages ORDER BY 1"),
            (std::vector<std::string>{"m5", "m6"}));
  EXPECT_EQ(all("SELECT message_id FROM pending_attachments"), std::vector<std::string>{"m5"});
  EXPECT_EQ(all("SELECT envelope_id FROM inbound_pending"), std::vector<std::string>{"e2"});
  EXPECT_EQ(all("SELECT id FROM messages"), std::vector<std::string>{"old3"});
  EXPECT_EQ(all("SELECT id FROM chats"), std::vector<std::string>{"c3"});
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM ratchet_sessions"), 1);
  EXPECT_EQ(all("SELECT session_id FROM crypto_sessions"), std::vector<std::string>{"s3"});
  EXPECT_EQ(all("SELECT contact_id FROM crypto_contacts"), std::vector<std::string>{"bob"});
  EXPECT_EQ(all("SELECT id FROM contacts"), std::vector<std::string>{"dave"});
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM contact_requests"), 2);  // left alone

  // Keys go for naming the person (calias:alice) or one of her chats (read:c1, draft:c2:text). The
  // two ending in "note" have no such segment, so they must be matched by something other than the
  // key's text.
  for (const char* gone : {"calias:alice", "mb:alice:1", "x:alice", "read:c1", "draft:c2:text",
                           "owner-of-note", "text-note", "read:alice", "accepted_send_v1:m1:alice",
                           "skip:v2:alice:1", "mbx:alice", "skip:v1:alice"}) {
    EXPECT_EQ(
        scalar(db_, std::string("SELECT count(*) FROM security_state WHERE key = '") + gone + "'"),
        0)
        << gone;
  }
  // Near misses: "alice2" and "xalice" contain the name but are not equal to it.
  for (const char* kept : {"alice2:x", "xalice", "bob:1", "peer_wrap:bob"}) {
    EXPECT_TRUE(messenger_store::get_blob(db_, kept)) << kept;
  }
}

// The conversations and the person's keys go as in a full forget; the contact row, its sessions
// and the keys under the channel's prefixes stay, and so does nothing staged for it.
TEST_F(StoreForget, KeepingTheChannelLeavesItsRowSessionsAndChannelKeys) {
  // The address is set so that its clearing can be seen, and two keys are added that the channel's
  // prefixes should protect.
  MUST(db_.connection().execute(
      "UPDATE crypto_contacts SET wallet_address = 'tv1q' WHERE contact_id = 'alice';"
      "INSERT INTO security_state VALUES('pair_root:alice', x'01'), ('peer_wrap:alice:d1', "
      "x'01');"));
  // The colon is part of each prefix: "mb:" keeps mb:alice:1 but not mbx:alice.
  const std::string_view channel[] = {"mb:", "pair_root:", "peer_wrap:"};
  EXPECT_EQ(MUST(forget_contact_keeping_channel(db_, "alice", "Accepted", channel)), std::nullopt);
  auto report = MUST(forget_contact_keeping_channel(db_, "alice", "PendingInbound", channel));
  ASSERT_TRUE(report);
  // The 12 keys of a full forget plus the two added above make 14; three fall under the prefixes,
  // leaving 11. The session and contact counts are left at their defaults because those rows stay.
  EXPECT_EQ(
      *report,
      (ForgetReport{.chat_threads_deleted = 2, .chat_messages_deleted = 4, .keys_deleted = 11}));
  EXPECT_EQ(all("SELECT chat_id FROM chat_threads"), std::vector<std::string>{"c3"});
  EXPECT_EQ(all("SELECT message_id FROM chat_messages ORDER BY 1"),
            (std::vector<std::string>{"m5", "m6"}));
  EXPECT_EQ(all("SELECT envelope_id FROM inbound_pending"), std::vector<std::string>{"e2"});
  EXPECT_EQ(all("SELECT id FROM contacts"), std::vector<std::string>{"dave"});
  EXPECT_EQ(all("SELECT session_id FROM crypto_sessions ORDER BY 1"),
            (std::vector<std::string>{"s1", "s2", "s3"}));
  // The row keeps its trust state but loses the wallet address, which ifnull shows as "-".
  EXPECT_EQ(all("SELECT contact_id || ' ' || trust_state || ' ' || ifnull(wallet_address, '-') "
                "FROM crypto_contacts ORDER BY 1"),
            (std::vector<std::string>{"alice PendingInbound -", "bob Accepted -"}));
  for (const char* kept : {"mb:alice:1", "pair_root:alice", "peer_wrap:alice:d1", "peer_wrap:bob"})
    EXPECT_TRUE(messenger_store::get_blob(db_, kept)) << kept;
  for (const char* gone : {"calias:alice", "x:alice", "read:c1", "owner-of-note", "mbx:alice"})
    EXPECT_EQ(
        scalar(db_, std::string("SELECT count(*) FROM security_state WHERE key = '") + gone + "'"),
        0)
        << gone;
}

// Here a chat id equals the forgotten person's id, but the thread's contact_id is bob. Ownership
// decides, so the thread and its message stay. Carol has no contact row, yet without a required
// state she still gets a report and her keys are removed.
TEST_F(StoreForget, ChatIdOwnedByAnotherContactStays) {
  MUST(db_.connection().execute(
      "INSERT INTO chat_threads VALUES('carol', 'bob', 't', 1, 1);"
      "INSERT INTO chat_messages VALUES('m9', 'carol', 'in', NULL, 'Fetched', x'00', 0, 9, 9);"
      "INSERT INTO security_state VALUES('calias:carol', x'01');"));
  auto report = MUST(forget_contact(db_, "carol"));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (ForgetReport{.keys_deleted = 2}));  // calias:carol, read:carol
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_threads WHERE chat_id = 'carol'"), 1);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_messages WHERE message_id = 'm9'"), 1);
}

}  // namespace
