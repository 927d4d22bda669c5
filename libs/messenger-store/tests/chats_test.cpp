/*
 * Exercises chat threads and messages: upserts, paging, lookups, status changes, the journal of
 * accepted sends, and purging. The fixture stores messages through put_chat_message and then
 * overwrites their storage times with SQL, so that order and cutoffs rest on chosen numbers and
 * not on the clock. A message's body is its own id unless a test writes another, which lets a
 * result be recognised by its body. Order is by creation time and then by rowid, so several tests
 * check that an upsert leaves both unchanged.
 */
#include "messenger_store/chats.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/byte_fixtures.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/staging.h"
#include "support.h"

namespace {

using messenger_store::ChatMessageRow;
using messenger_store::EncryptedDb;
using messenger_store::HistoryCursor;
using messenger_store::list_chat_messages_page;
using messenger_store::NewChatMessage;
using messenger_store::put_chat_message;
using messenger_store::StoreError;
using namespace store_test;

using base::testing::bytes;

// Gives each test a new database in its own temporary directory, with helpers that store, backdate
// and read messages.
class StoreChats : public ::testing::Test {
 protected:
  // The defaults describe a settled outgoing message in "chat" that carries no time of its own.
  // Calling this again with the same id updates the row.
  void put(std::string_view id, std::string_view chat = "chat", std::string_view status = "Acked",
           int64_t time_ms = 0, std::string_view direction = "out") {
    MUST(put_chat_message(db_, NewChatMessage{.message_id = id,
                                              .chat_id = chat,
                                              .direction = direction,
                                              .status = status,
                                              .body = base::as_bytes(id),
                                              .message_time_ms = time_ms}));
  }
  // Sets the storage times of a message, as if it had been stored then.
  void stamp(std::string_view id, int64_t created_at, int64_t updated_at = 0) {
    // A later upsert sets updated_at from the clock again, so a test stamps after its last put.
    // The id is spliced into the SQL and must not contain a quote.
    MUST(db_.connection().execute(
        "UPDATE chat_messages SET created_at=" + std::to_string(created_at) + ", updated_at=" +
        std::to_string(updated_at) + " WHERE message_id='" + std::string(id) + "'"));
  }
  // The column name is spliced in as an SQL expression, so "rowid" works too; the result is read
  // as an integer.
  int64_t column_of(std::string_view id, const std::string& column) {
    return scalar(
        db_, "SELECT " + column + " FROM chat_messages WHERE message_id='" + std::string(id) + "'");
  }
  static std::vector<std::string> ids(const std::vector<ChatMessageRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.message_id);
    return out;
  }
  // Without a cursor this is the newest page of the chat. With one, it holds the rows just before
  // the message with that id. Either way the rows come oldest first.
  std::vector<std::string> page(std::optional<std::string_view> cursor, size_t size,
                                std::string_view chat = "chat") {
    return ids(MUST(list_chat_messages_page(db_, chat, cursor, size)));
  }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

// The second put names another contact, yet "alice" stays: an upsert changes the trust state and
// updated_at and keeps the contact, created_at and rowid. Deleting and reinserting the row would
// lose its creation time.
TEST_F(StoreChats, ThreadUpsertKeepsContactCreationAndRowid) {
  MUST(messenger_store::put_chat_thread(db_, "c1", "alice", "Unverified"));
  // Backdating to 5 makes a refreshed time show at once, even if both puts fall in the same
  // millisecond.
  MUST(db_.connection().execute("UPDATE chat_threads SET created_at=5, updated_at=5"));
  int64_t rowid = scalar(db_, "SELECT rowid FROM chat_threads WHERE chat_id='c1'");
  MUST(messenger_store::put_chat_thread(db_, "c1", "mallory", "Verified"));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_threads"), 1);
  EXPECT_EQ(scalar(db_, "SELECT rowid FROM chat_threads WHERE chat_id='c1'"), rowid);
  EXPECT_EQ(scalar(db_, "SELECT created_at FROM chat_threads"), 5);
  EXPECT_GT(scalar(db_, "SELECT updated_at FROM chat_threads"), 5);
  MUST(messenger_store::put_chat_thread(db_, "c2", "bob", "Blocked"));
  // Makes c1 the older of the two, since threads are listed with the latest updated_at first.
  MUST(db_.connection().execute("UPDATE chat_threads SET updated_at=1 WHERE chat_id='c1'"));
  auto threads = MUST(messenger_store::list_chat_threads(db_));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].chat_id, "c2");
  EXPECT_EQ(threads[1], (messenger_store::ChatThreadRow{"c1", "alice", "Verified", 1}));
}

// A chat opened by a mailbox has no contact row until the key comes; one made from a card or a
// request has its contact from the start.
TEST_F(StoreChats, TheKeyIsLearntAfterTheChatBeganOnlyWhenItsContactCameLater) {
  MUST(db_.connection().execute(R"sql(
    INSERT INTO chat_threads VALUES('typed','typed','Unverified',10,10), ('card','card','Unverified',10,10),
                                   ('bare','bare','Unverified',10,10);
    INSERT INTO crypto_contacts VALUES('typed',NULL,x'aa','Unverified',25,NULL,NULL),
                                      ('card',NULL,x'aa','Unverified',10,NULL,NULL);
  )sql"));
  // The chat "typed" began at 10 and its contact came at 25, so 25 is returned. For "card" both
  // times are 10, and an equal time does not count as later. A missing contact or a missing chat
  // gives 0 and no error.
  EXPECT_EQ(MUST(messenger_store::key_learnt_after_chat_began(db_, "typed")), 25);
  EXPECT_EQ(MUST(messenger_store::key_learnt_after_chat_began(db_, "card")), 0);
  EXPECT_EQ(MUST(messenger_store::key_learnt_after_chat_began(db_, "bare")), 0);
  EXPECT_EQ(MUST(messenger_store::key_learnt_after_chat_began(db_, "none")), 0);
}

TEST_F(StoreChats, MessageUpsertKeepsCreationAndRowid) {
  // The stored bucket is the message time cut down to a whole minute: this time lies 19'999 ms
  // past 1'700'000'040'000.
  put("m", "chat", "Sending", 1'700'000'059'999);
  EXPECT_EQ(column_of("m", "timestamp_bucket"), 1'700'000'040'000);
  stamp("m", 7, 7);
  int64_t rowid = column_of("m", "rowid");
  // Takes the next rowid. Were "m" the only row, SQLite could give a deleted and reinserted "m"
  // its old rowid back, and the rowid check below would prove nothing.
  put("other");

  // The cases run in order on the same row. A time of 0 means none was given, so the earlier
  // bucket stays. For -61'000, rounding down would give -120'000, while truncation gives -60'000.
  struct Case {
    const char* name;
    int64_t time_ms;
    int64_t bucket_after;
  } cases[] = {
      {"no time keeps the bucket", 0, 1'700'000'040'000},
      {"a time replaces it", 120'001, 120'000},
      {"a negative time truncates toward zero", -61'000, -60'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves the message to another chat and changes its direction, envelope, status and body, so
    // the checks below separate what an upsert replaces from what it keeps.
    MUST(put_chat_message(db_, NewChatMessage{.message_id = "m",
                                              .chat_id = "chat2",
                                              .direction = "in",
                                              .relay_envelope_id = "env",
                                              .status = "Fetched",
                                              .body = bytes("new"),
                                              .message_time_ms = c.time_ms}));
    EXPECT_EQ(column_of("m", "rowid"), rowid);
    EXPECT_EQ(column_of("m", "created_at"), 7);
    EXPECT_GT(column_of("m", "updated_at"), 7);
    EXPECT_EQ(column_of("m", "timestamp_bucket"), c.bucket_after);
    auto last = MUST(messenger_store::last_chat_message(db_, "chat2"));
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (ChatMessageRow{"m", "in", "env", "Fetched", bytes("new"), c.bucket_after}));
  }
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_messages"), 2);
}

// "m2" exists, but in another chat, and "m3" exists nowhere. Both give an empty result and no
// error, so a caller cannot tell the two apart.
TEST_F(StoreChats, AMessageIsFoundByIdOnlyInItsOwnChat) {
  put("m1", "chat", "Sending");
  put("m2", "other");
  auto found = MUST(messenger_store::chat_message_in(db_, "chat", "m1"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "Sending");
  EXPECT_EQ(found->encrypted_body_blob, bytes("m1"));
  EXPECT_FALSE(MUST(messenger_store::chat_message_in(db_, "chat", "m2")));
  EXPECT_FALSE(MUST(messenger_store::chat_message_in(db_, "chat", "m3")));
}

TEST_F(StoreChats, UpsertJoinsTheCallersTransaction) {
  {
    // The scope ends without a commit, which rolls back both the message and the thread. SQLite
    // does not nest BEGIN, so the puts have to join a transaction that is already open.
    auto scope = MUST(db_.immediate_tx());
    put("m");
    MUST(messenger_store::put_chat_thread(db_, "chat", "alice", "Verified"));
  }
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_messages"), 0);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_threads"), 0);
  auto scope = MUST(db_.immediate_tx());
  // The second put updates a row that is not committed yet, and the commit then stores the final
  // state.
  put("m");
  put("m", "chat", "Failed");
  MUST(scope.commit());
  EXPECT_EQ(MUST(messenger_store::last_chat_message(db_, "chat"))->status, "Failed");
}

// Both threads write m0 to m99 through handles of their own on the same file, so 200 upserts must
// leave 100 rows. An upsert that looked for the row and then inserted it in separate steps could
// hit a duplicate key here.
TEST_F(StoreChats, ConcurrentUpsertsOfTheSameIdsLeaveOneRowEach) {
  auto path = dir_.file("messenger.db");
  constexpr int kIds = 100;
  auto writer = [&](std::string status) {
    EncryptedDb db = open_store(path);
    for (int i = 0; i < kIds; ++i) {
      std::string id = "m" + std::to_string(i);
      auto put = put_chat_message(db, NewChatMessage{.message_id = id,
                                                     .chat_id = "chat",
                                                     .direction = "out",
                                                     .status = status,
                                                     .body = bytes("b")});
      // A writer that finds the database busy has to wait its turn: no call may fail because of
      // the other thread.
      EXPECT_TRUE(put) << messenger_store::debug(put.error());
    }
  };
  std::thread first(writer, "Sending");
  std::thread second(writer, "Acked");
  first.join();
  second.join();
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_messages"), kIds);
}

// The messages m1 to m4 share the time 20, so a cursor that compared times alone would skip or
// repeat some of them.
TEST_F(StoreChats, PagesWalkBackAcrossTiesOnCreationTime) {
  // Seven messages; m2..m5 stored in the same millisecond.
  const int64_t created[] = {10, 20, 20, 20, 20, 30, 40};
  std::vector<std::string> all;
  for (int i = 0; i < 7; ++i) {
    all.push_back("m" + std::to_string(i));
    put(all.back());
    stamp(all.back(), created[i]);
  }
  put("elsewhere", "other");
  // Lies between the times 20 and 30, so it would turn up in the walk if paging did not filter by
  // chat.
  stamp("elsewhere", 25);

  EXPECT_EQ(ids(MUST(messenger_store::list_chat_messages(db_, "chat"))), all);
  // Walks from the newest page to the oldest: m5 m6, then m3 m4, m1 m2 and m0, four pages before
  // an empty one. A page is oldest first, so its front row is the next cursor, and each page goes
  // in front of those already collected. The step from m3 to m2 falls inside the tie and must go
  // by rowid.
  std::vector<std::string> walked;
  std::optional<std::string> cursor;
  int pages = 0;
  while (true) {
    auto rows = page(cursor, 2);
    if (rows.empty()) break;
    ++pages;
    EXPECT_LE(rows.size(), 2u);
    walked.insert(walked.begin(), rows.begin(), rows.end());
    cursor = rows.front();
  }
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(walked, all);  // every row once, oldest first, ties in rowid order
  // The cursor's own row is left out of the page.
  EXPECT_EQ(page("m4", 2), (std::vector<std::string>{"m2", "m3"}));
  // Nothing is older than m0. That gives an empty page, which a caller can use as the end of the
  // walk, and not an error.
  EXPECT_EQ(page("m0", 5), std::vector<std::string>{});

  auto last = MUST(messenger_store::last_chat_message(db_, "chat"));
  EXPECT_EQ(last->message_id, "m6");
  stamp("m6", 30);  // tied with m5: the newest among equal times is the greater rowid
  EXPECT_EQ(MUST(messenger_store::last_chat_message(db_, "chat"))->message_id, "m6");
  EXPECT_FALSE(MUST(messenger_store::last_chat_message(db_, "none")));
}

TEST_F(StoreChats, PageSizeBoundsAndMissingCursors) {
  for (int i = 0; i < 250; ++i) put("m" + std::to_string(i));
  put("foreign", "other");
  // The page size is held between 1 and 200: asking for 0 gives one row and asking for 201 gives
  // 200. The chat has 250 rows, so it is the limit that cuts the page and not a lack of messages.
  struct Case {
    size_t asked;
    size_t got;
  } sizes[] = {{0, 1}, {1, 1}, {199, 199}, {200, 200}, {201, 200}, {1000, 200}};
  for (const auto& c : sizes) {
    EXPECT_EQ(page(std::nullopt, c.asked).size(), c.got) << c.asked;
  }
  EXPECT_EQ(page(std::nullopt, 1), std::vector<std::string>{"m249"});

  // A message of another chat is as unusable a cursor as an id that was never stored. The error is
  // a kind of its own, so callers can tell it from the empty page at the end of the history.
  for (std::string_view cursor : {"absent", "foreign", ""}) {
    auto missing = list_chat_messages_page(db_, "chat", cursor, 10);
    ASSERT_FALSE(missing) << cursor;
    EXPECT_EQ(missing.error().kind, StoreError::Kind::HistoryCursorMissing);
  }
  EXPECT_TRUE(MUST(list_chat_messages_page(db_, "empty", std::nullopt, 10)).empty());
}

// SQLite will keep text in a blob column. The read reports such a row as a database error and does
// not convert or skip it.
TEST_F(StoreChats, RowReadsRefuseWrongStorageClasses) {
  put("m");
  MUST(db_.connection().execute("UPDATE chat_messages SET encrypted_body_blob='text'"));
  auto read = messenger_store::list_chat_messages(db_, "chat");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreError::Kind::Db);
}

TEST_F(StoreChats, RoutesExistenceDeletionAndStatus) {
  put("m1", "chat", "Sending", 0, "out");
  put("m2", "chat", "Sending", 0, "in");
  put("m3", "chat", "Acked", 0, "out");
  // Both rows are filed under m1, so that its deletion further down can be seen to take them
  // along.
  MUST(messenger_store::put_pending_attachment(db_, "m1", bytes("d")));
  MUST(messenger_store::put_inbound_pending(db_, "m1", "alice", bytes("e")));

  EXPECT_EQ(MUST(messenger_store::chat_message_route(db_, "m2")),
            (messenger_store::ChatRoute{"chat", "in"}));
  EXPECT_FALSE(MUST(messenger_store::chat_message_route(db_, "none")));
  EXPECT_TRUE(MUST(messenger_store::chat_message_exists(db_, "m1")));
  EXPECT_FALSE(MUST(messenger_store::chat_message_exists(db_, "none")));

  // The other two rows each miss on one condition: m2 is "Sending" but incoming, m3 is outgoing
  // but "Acked".
  auto sending = MUST(messenger_store::outgoing_rows_with_status(db_, "Sending"));
  EXPECT_EQ(sending, (std::vector<messenger_store::OutgoingRow>{{"m1", bytes("m1")}}));

  stamp("m3", 1, 1);
  // The status is stored as given, without a check against known names. The result tells whether a
  // row with this id was found, so an unknown id gives false and no error.
  EXPECT_TRUE(MUST(messenger_store::update_chat_message_status(db_, "m3", "anything")));
  EXPECT_GT(column_of("m3", "updated_at"), 1);
  EXPECT_FALSE(MUST(messenger_store::update_chat_message_status(db_, "none", "Acked")));

  // True means that a row was deleted. A second call finds none and returns false, so repeating a
  // deletion does no harm.
  EXPECT_TRUE(MUST(messenger_store::delete_chat_message(db_, "m1")));
  EXPECT_FALSE(MUST(messenger_store::delete_chat_message(db_, "m1")));
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM pending_attachments"), 0);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM inbound_pending"), 0);
}

// An outgoing row that says its message left takes the message's journal entries with it, in
// the same write; a row of another state, an incoming row, or another message with a longer id
// that begins alike leave the journal as it was.
TEST_F(StoreChats, ARowThatSaysItLeftTakesItsJournalEntries) {
  using namespace messenger_store;
  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> left;  // the journal's records afterwards
  };
  // Starts the journal afresh with two entries for m1, one for each recipient, and one for m10.
  // The id m10 begins with "m1", so removing by a bare prefix would wrongly take it too.
  auto journal = [&] {
    MUST(db_.connection().execute("DELETE FROM security_state"));
    MUST(accept_send(db_, "m1", "alice", bytes("m1 alice")));
    MUST(accept_send(db_, "m1", "bob", bytes("m1 bob")));
    MUST(accept_send(db_, "m10", "alice", bytes("m10")));
  };
  auto records = [&] {
    std::vector<std::string> out;
    for (const auto& record : MUST(accepted_sends(db_))) out.emplace_back(base::as_text(record));
    return out;
  };
  const std::vector<std::string> all = {"m1 alice", "m1 bob", "m10"};
  // Degraded, AcceptedByRelay and Acked say that an outgoing message left; Sending, Failed and
  // WaitingForNetwork do not. An incoming row changes nothing, even with the status Acked.
  const Case cases[] = {
      {"put Degraded", [&] { put("m1", "chat", "Degraded"); }, {"m10"}},
      {"put AcceptedByRelay", [&] { put("m1", "chat", "AcceptedByRelay"); }, {"m10"}},
      {"put Acked", [&] { put("m1", "chat", "Acked"); }, {"m10"}},
      {"put Sending", [&] { put("m1", "chat", "Sending"); }, all},
      {"put Failed", [&] { put("m1", "chat", "Failed"); }, all},
      {"put an incoming row", [&] { put("m1", "chat", "Acked", 0, "in"); }, all},
      {"status to Acked",
       [&] {
         put("m1", "chat", "Sending");
         // The journal is rebuilt after the put, so that what remains depends on the status update
         // alone.
         journal();
         MUST(update_chat_message_status(db_, "m1", "Acked"));
       },
       {"m10"}},
      {"status to WaitingForNetwork",
       [&] {
         put("m1", "chat", "Sending");
         journal();
         MUST(update_chat_message_status(db_, "m1", "WaitingForNetwork"));
       },
       all},
      {"status of an incoming row",
       [&] {
         put("m1", "chat", "Fetched", 0, "in");
         journal();
         MUST(update_chat_message_status(db_, "m1", "Degraded"));
       },
       all},
  };
  for (const Case& c : cases) {
    // Clears the messages so that a case does not start with an m1 left over from the one before.
    MUST(db_.connection().execute("DELETE FROM chat_messages"));
    journal();
    c.write();
    EXPECT_EQ(records(), c.left) << c.name;
  }
}

// Two messages in "b" give one entry, and the result is sorted although "b" was stored first. The
// thread "silent" has no messages and is not listed.
TEST_F(StoreChats, ChatIdsWithMessages) {
  put("a1", "b");
  put("a2", "b");
  put("a3", "a");
  MUST(messenger_store::put_chat_thread(db_, "silent", "x", "t"));
  EXPECT_EQ(MUST(messenger_store::list_message_chat_ids(db_)),
            (std::vector<std::string>{"a", "b"}));
}

// Four of the eight statuses count as settled and are purged: AcceptedByRelay, Fetched, Acked and
// Expired. Drafts, unsent, degraded and failed messages stay, however old they are.
TEST_F(StoreChats, PurgeDeletesOnlySettledRowsOlderThanTheCutoff) {
  const char* statuses[] = {"LocalDraft", "Sending", "AcceptedByRelay", "Degraded",
                            "Fetched",    "Acked",   "Failed",          "Expired"};
  for (const char* status : statuses) {
    put(std::string("old-") + status, "chat", status);
    stamp(std::string("old-") + status, 1, 99);
  }
  // Its updated_at equals the cutoff of 100 and it stays, while rows at 99 go. Its created_at is 1
  // like theirs, so the age is taken from updated_at.
  put("at-cutoff", "chat", "Acked");
  stamp("at-cutoff", 1, 100);
  put("other-chat", "other", "Acked");
  stamp("other-chat", 1, 1);

  // Purging on read is refused before anything is deleted: all ten rows, the eight statuses and
  // the two extra ones, are still there.
  auto on_read = messenger_store::purge_disappearing(db_, "chat", true, 100);
  ASSERT_FALSE(on_read);
  EXPECT_EQ(on_read.error().kind, StoreError::Kind::ReadReceiptsUnavailable);
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM chat_messages"), 10);

  EXPECT_EQ(MUST(messenger_store::purge_disappearing(db_, "chat", false, 100)), 4u);
  EXPECT_EQ(texts(db_, "SELECT message_id FROM chat_messages ORDER BY message_id"),
            (std::vector<std::string>{"at-cutoff", "old-Degraded", "old-Failed", "old-LocalDraft",
                                      "old-Sending", "other-chat"}));
}

TEST_F(StoreChats, RecentBodiesMergeChatsNewestFirst) {
  // created_at per chat: a: 10, 40; b: 20, 50; c: 30, 30 (a tie, broken by rowid).
  struct Row {
    const char* id;
    const char* chat;
    int64_t created;
    const char* direction;
  } rows[] = {{"a1", "a", 10, "in"},  {"b1", "b", 20, "out"}, {"c1", "c", 30, "in"},
              {"c2", "c", 30, "out"}, {"a2", "a", 40, "out"}, {"b2", "b", 50, "in"},
              {"x", "x", 99, "in"}};
  for (const auto& r : rows) {
    // The time 60'000 is already a whole minute, so the bucket comes back unchanged. The row "x"
    // is the newest of all but belongs to a chat that is not asked for.
    put(r.id, r.chat, "Acked", 60'000, r.direction);
    stamp(r.id, r.created);
  }
  std::vector<std::string> chats = {"a", "b", "c"};
  // Renders a body as text, chat index and direction: "b2@1 in" is b2 from chats[1], incoming. The
  // vector is captured by reference, so later changes to it apply to later calls.
  auto bodies = [&](std::optional<HistoryCursor> cursor, size_t limit) {
    std::vector<std::string> out;
    for (const auto& body :
         MUST(messenger_store::list_recent_message_bodies(db_, chats, cursor, limit))) {
      EXPECT_EQ(body.message_id, std::string(base::as_text(body.encrypted_body_blob)));
      out.push_back(std::string(base::as_text(body.encrypted_body_blob)) + "@" +
                    std::to_string(body.chat_index) + " " + body.direction);
      EXPECT_EQ(body.timestamp_bucket, 60'000);
    }
    return out;
  };
  EXPECT_EQ(bodies(std::nullopt, 2), (std::vector<std::string>{"b2@1 in", "a2@0 out"}));

  // Continue from the last entry of each full answer.
  std::vector<std::string> walked;
  // The cursor pairs created_at with rowid, because the time alone could not separate c1 from c2,
  // both at 30. With a limit of 2 the answers are b2 a2, c2 c1 and b1 a1. The fourth is empty, and
  // an answer shorter than the limit ends the walk.
  std::optional<HistoryCursor> cursor;
  while (true) {
    auto answer = MUST(messenger_store::list_recent_message_bodies(db_, chats, cursor, 2));
    for (const auto& body : answer)
      walked.push_back(std::string(base::as_text(body.encrypted_body_blob)));
    if (answer.size() < 2) break;
    cursor = HistoryCursor{answer.back().created_at, answer.back().rowid};
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"b2", "a2", "c2", "c1", "b1", "a1"}));

  // A limit of 0 gives nothing here, unlike list_chat_messages_page, which returns one row for it.
  // An empty list of chats gives nothing either.
  EXPECT_TRUE(bodies(std::nullopt, 0).empty());
  chats.clear();
  EXPECT_TRUE(bodies(std::nullopt, 5).empty());
  // The index is the position in the list that was passed in, so "c" is 1 even though the chat
  // before it has no messages.
  chats = {"none", "c"};
  EXPECT_EQ(bodies(std::nullopt, 5), (std::vector<std::string>{"c2@1 out", "c1@1 in"}));
}

}  // namespace
