/*
 * Tests the bulk deletions of the store: all contacts, all messages, all groups. Each test starts
 * from the same populated database, adds the rows it needs, runs one wipe and then checks both
 * what is gone and what must survive. Many surviving keys are near misses of deleted ones, so that
 * a match that is too wide shows up. The last two tests check that a wipe takes effect whole or
 * not at all: it is refused inside an open scope, and a failing statement undoes the earlier ones.
 */
#include "messenger_store/wipe.h"

#include <gtest/gtest.h>

#include <functional>

#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/forget.h"
#include "messenger_store/kv.h"
#include "populate.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::StoreError;
using namespace store_test;

// Key prefixes under which wiping the contacts must delete every entry, whoever the contact is.
// Each ends in its colon, which keeps "mb:" from covering "mbx:alice". The read:, ttl: and skip:
// keys are not listed, because some of them must survive the wipe.
const std::vector<std::string> kPerContactPrefixes = {
    "group_primary_out:",
    "mb:",
    "card_mb:",
    "peer_wrap:",
    "changed_identity:",
    "contact_account_pubkey:",
    "contact_devlist:",
    "contact_devlist_ts:",
    "contact_devlist_maxver:",
    "contact_devlist_asked:",
    "calias:",
    "cprof_name:",
    "cprof_img:",
    "pair_root:",
    "pair_root_loser:",
    "pair_root_loser_until:",
    "pair_root_refused:",
    "pair_mailbox_registered:",
    "pair_mailbox_refused:",
    "bundle_refused:",
    "handshake_refused:",
    "fs_reduced:",
    "receipts:",
    "ack_retry_v1:",
    "letter_wait:",
    "ack_wait:",
    "first_set_retry_v1:",
    "declined_req:",
    "preblock:",
    "account_key_told:",
    "contact_devlist_added:",
    "contact_devlist_dropped:",
    "resend_owed:",
    "resend_unshown:",
    "contact_bundle_asked:",
    "account_idk:",
};

class StoreWipe : public ::testing::Test {
 protected:
  // Runs after the members are built, so db_ is already open here.
  void SetUp() override { populate(db_); }
  std::vector<std::string> all(const std::string& sql) { return texts(db_, sql); }
  // Tells only whether the key is present; the stored value is not looked at, which is why the
  // tests can store any single byte.
  bool has(const std::string& key) { return messenger_store::get_blob(db_, key).has_value(); }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreWipe, AllContacts) {
  // One entry per prefix, so a prefix that the wipe leaves out is named by the check further down.
  for (const auto& prefix : kPerContactPrefixes) {
    MUST(messenger_store::put_blob(db_, prefix + "zoe", base::Bytes{1}));
  }
  // A message waiting for the network goes like one sending.
  MUST(messenger_store::put_chat_message(db_, {.message_id = "m7",
                                               .chat_id = "c3",
                                               .direction = "out",
                                               .status = "WaitingForNetwork",
                                               .body = base::Bytes{7}}));
  MUST(messenger_store::accept_send(db_, "m7", "bob", base::Bytes{7}));
  MUST(messenger_store::put_blob(db_, "send_may_have_left:m7", base::Bytes{1}));
  // The marker for m3 is the counterpart of the one for m7: m3 itself survives the wipe, and its
  // marker must survive with it.
  MUST(messenger_store::put_blob(db_, "send_may_have_left:m3", base::Bytes{1}));
  // A group or MLS text on its way is no contact's.
  for (const auto& [id, chat] : {std::pair("g8", "group:g1"), std::pair("s9", "mls:ab01")}) {
    MUST(messenger_store::put_chat_message(db_, {.message_id = id,
                                                 .chat_id = chat,
                                                 .direction = "out",
                                                 .status = "WaitingForNetwork",
                                                 .body = base::Bytes{8}}));
    // These differ from m7 only in whom they are addressed to: same direction, same status, and an
    // accepted-send record as well. The group: or mls: recipient is what must save them.
    MUST(messenger_store::accept_send(db_, id, chat, base::Bytes{8}));
  }
  MUST(messenger_store::wipe_all_contacts(db_));

  // These tables are emptied outright, in contrast to the messages below, of which only some go.
  for (const char* table : {"contacts", "crypto_contacts", "contact_requests", "crypto_sessions"}) {
    EXPECT_EQ(scalar(db_, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(all("SELECT envelope_id FROM inbound_pending"), std::vector<std::string>{});
  // Only the sending (or waiting) messages with an accepted-send record go; m6 is acked, m2 has
  // none.
  EXPECT_EQ(all("SELECT message_id FROM chat_messages ORDER BY 1"),
            (std::vector<std::string>{"g8", "m2", "m3", "m4", "m6", "s9"}));
  EXPECT_EQ(all("SELECT message_id FROM pending_attachments"), std::vector<std::string>{});
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_threads"), 3);

  for (const auto& prefix : kPerContactPrefixes) EXPECT_FALSE(has(prefix + "zoe")) << prefix;
  // The record accepted_send_v1:m6:bob goes although the message m6 stays: the record belongs to a
  // contact, while the message is already acked.
  for (const char* gone :
       {"calias:alice", "mb:alice:1", "peer_wrap:bob", "preblock:bob", "read:alice", "ttl:dave",
        "read:carol", "ttl:bob", "accepted_send_v1:m1:alice", "accepted_send_v1:m6:bob",
        "skip:v2:alice:1", "group_primary_out:bob:1", "send_may_have_left:m7"}) {
    EXPECT_FALSE(has(gone)) << gone;
  }
  // Near misses that must stay. For example, "read:alice" goes but "read:zed" and "read:c1" do
  // not, so read: cannot be deleted as a whole prefix; "skip:v2::1" has nothing where
  // "skip:v2:alice:1" has the contact, and "skip:v1:alice" has another version part.
  for (const char* kept : {"mbx:alice", "read:zed", "read:c1", "skip:v2::1", "skip:v1:alice",
                           "group_epoch:g1", "x:alice", "send_may_have_left:m3",
                           "accepted_send_v1:g8:group:g1", "accepted_send_v1:s9:mls:ab01"}) {
    EXPECT_TRUE(has(kept)) << kept;
  }
}

TEST_F(StoreWipe, AllMessages) {
  // Three side records about messages that live in the key-value table, so emptying the message
  // tables alone would leave them behind.
  MUST(messenger_store::put_blob(db_, "send_may_have_left:m3", base::Bytes{1}));
  MUST(messenger_store::put_blob(db_, "group_copy_kept:g1:e1", base::Bytes{1}));
  MUST(messenger_store::put_blob(db_, "sent_descriptor:m4", base::Bytes{1}));
  MUST(messenger_store::wipe_all_messages(db_));
  EXPECT_FALSE(has("send_may_have_left:m3"));
  EXPECT_FALSE(has("group_copy_kept:g1:e1"));
  EXPECT_FALSE(has("sent_descriptor:m4"));
  for (const char* table :
       {"chat_messages", "chat_threads", "messages", "inbound_pending", "pending_attachments"}) {
    EXPECT_EQ(scalar(db_, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // In LIKE the underscore matches any single character, so the pattern covers slightly more than
  // the literal prefix, which only makes a count of zero stricter.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM security_state WHERE key LIKE 'accepted_send%'"), 0);
  // Contacts and their settings are outside this wipe, and so is the read:c1 entry.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM crypto_contacts"), 2);
  EXPECT_TRUE(has("calias:alice"));
  EXPECT_TRUE(has("read:c1"));
}

TEST_F(StoreWipe, AllGroups) {
  MUST(messenger_store::wipe_all_groups(db_));
  for (const char* table : {"groups", "group_members", "group_sender_chains"}) {
    EXPECT_EQ(scalar(db_, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  for (const char* gone : {"group_epoch:g1", "group_primary_out:bob:1", "gauthor:g1",
                           "gauthor_key:g1", "mlsgrp:g1", "mlsmeta:g1", "mlsout:0", "mls_store"}) {
    EXPECT_FALSE(has(gone)) << gone;
  }
  // "mls_store" has to be matched as a whole key, or "mls_store2" would go too; "groupx" and
  // "gauthor" lack the separator that the deleted keys have after their first word.
  for (const char* kept : {"mls_store2", "groupx", "gauthor", "calias:alice"}) {
    EXPECT_TRUE(has(kept)) << kept;
  }
  // Wiping the groups leaves the chat history alone.
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_messages"), 6);
}

TEST_F(StoreWipe, InsideAnOpenScopeNothingChanges) {
  // Each call is reduced to success or failure, so that functions with different arguments fit one
  // table.
  struct Case {
    const char* name;
    std::function<bool(EncryptedDb&)> run;
  } cases[] = {
      {"wipe_all_contacts",
       [](EncryptedDb& db) { return bool(messenger_store::wipe_all_contacts(db)); }},
      {"wipe_all_messages",
       [](EncryptedDb& db) { return bool(messenger_store::wipe_all_messages(db)); }},
      {"wipe_all_groups",
       [](EncryptedDb& db) { return bool(messenger_store::wipe_all_groups(db)); }},
      {"forget_contact",
       [](EncryptedDb& db) { return bool(messenger_store::forget_contact(db, "alice")); }},
  };
  auto before = summary(db_);
  for (const auto& c : cases) {
    {
      auto scope = MUST(db_.immediate_tx());
      EXPECT_FALSE(c.run(db_)) << c.name;
      // The scope is committed rather than dropped: a rollback would hide changes made by the
      // refused call, while a commit lets them show in the summary.
      MUST(scope.commit());
    }
    EXPECT_EQ(summary(db_), before) << c.name;
  }
}

TEST_F(StoreWipe, FailurePartWayRollsBackEverything) {
  // A later statement of the wipe fails: the earlier deletions must not land.
  MUST(db_.connection().execute("DROP TABLE messages"));  // after chat_messages, chat_threads
  // Taken after the DROP, so the missing table is not itself counted as a difference.
  auto before = summary(db_);
  auto wiped = messenger_store::wipe_all_messages(db_);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error().kind, StoreError::Kind::Db);
  EXPECT_EQ(summary(db_), before);
}

}  // namespace
