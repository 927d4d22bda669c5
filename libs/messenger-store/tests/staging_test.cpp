#include "messenger_store/staging.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/clock.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::PendingAttachment;
using messenger_store::StagedInbound;
using messenger_store::StoreError;
using namespace store_test;

using base::testing::bytes;

class StoreStaging : public ::testing::Test {
 protected:
  void put(std::string_view id, std::string_view chat, std::string_view direction,
           int64_t created_at) {
    MUST(messenger_store::put_chat_message(db_,
                                           messenger_store::NewChatMessage{.message_id = id,
                                                                           .chat_id = chat,
                                                                           .direction = direction,
                                                                           .status = "Fetched",
                                                                           .body = bytes("body")}));
    MUST(db_.connection().execute(
        "UPDATE chat_messages SET created_at=" + std::to_string(created_at) +
        " WHERE message_id='" + std::string(id) + "'"));
  }
  std::string body_of(std::string_view id) {
    return texts(db_,
                 "SELECT CAST(encrypted_body_blob AS TEXT) FROM chat_messages WHERE "
                 "message_id='" +
                     std::string(id) + "'")
        .at(0);
  }
  std::vector<std::string> sends() {
    std::vector<std::string> out;
    for (const auto& record : MUST(messenger_store::accepted_sends(db_))) {
      out.emplace_back(base::as_text(record));
    }
    return out;
  }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreStaging, InboundReplaysInArrivalOrder) {
  using namespace messenger_store;
  MUST(put_inbound_pending(db_, "e1", "alice", bytes("one")));
  MUST(put_inbound_pending(db_, "e2", "bob", bytes("two")));
  MUST(put_inbound_pending(db_, "e3", "alice", bytes("three")));
  MUST(put_inbound_pending(db_, "e1", "alice", bytes("one again")));
  EXPECT_EQ(MUST(list_inbound_pending(db_)), (std::vector<StagedInbound>{
                                                 {"e2", bytes("two")},
                                                 {"e3", bytes("three")},
                                                 {"e1", bytes("one again")},
                                             }));
  MUST(finish_inbound(db_, "e3"));
  MUST(finish_inbound(db_, "e3"));
  EXPECT_EQ(MUST(list_inbound_pending(db_)).size(), 2u);

  put("e2", "chat", "in", 1);  // a dispatched message takes its envelope's entry with it
  MUST(delete_chat_message(db_, "e2"));
  EXPECT_EQ(MUST(list_inbound_pending(db_)),
            (std::vector<StagedInbound>{{"e1", bytes("one again")}}));
}

TEST_F(StoreStaging, UnreadCountIsStrictlyAfterAndIncomingOnly) {
  put("m1", "chat", "in", 100);
  put("m2", "chat", "in", 101);
  put("m3", "chat", "out", 200);
  put("m4", "other", "in", 300);
  EXPECT_EQ(MUST(messenger_store::count_inbound_after(db_, "chat", 100)), 1);
  EXPECT_EQ(MUST(messenger_store::count_inbound_after(db_, "chat", 99)), 2);
  EXPECT_EQ(MUST(messenger_store::count_inbound_after(db_, "chat", 101)), 0);
}

// A chat's unread count is kept beside its read mark and moved by the store's triggers. Through
// a random mix of every write that adds, moves, retimes or removes a received message (new
// messages, rewrites into another chat or direction, deletions one by one and by the
// disappearing-message purge) and of new read marks, the count answered from the mark it is
// kept from equals a recount after every step, and so does a count from any other time.
TEST_F(StoreStaging, KeptUnreadCountsMatchARecountThroughEveryWrite) {
  using namespace messenger_store;
  const std::vector<std::string> chats = {"chat-a", "chat-b", "chat-c"};
  std::mt19937 random(20270111);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto recount = [&](const std::string& chat, int64_t after) {
    return scalar(db_, "SELECT COUNT(*) FROM chat_messages WHERE chat_id = '" + chat +
                           "' AND direction = 'in' AND created_at > " + std::to_string(after));
  };
  int next_id = 0, kept_hits = 0;
  for (int step = 0; step < 400; ++step) {
    const std::string& chat = chats[size_t(pick(0, 2))];
    const std::string id = "m" + std::to_string(pick(0, std::max(0, next_id - 1)));
    switch (pick(0, 9)) {
      case 0:
        MUST(keep_unread_from(db_, chat, pick(0, 1000)));
        break;
      case 1:
        MUST(delete_chat_message(db_, id));
        break;
      case 2:  // now and then the whole chat goes
        if (pick(0, 3) == 0) MUST(purge_disappearing(db_, chat, false, base::unix_millis() + 1));
        break;
      case 3:  // the same message rewritten: another chat, another direction, another time
        if (next_id > 0)
          put(id, chats[size_t(pick(0, 2))], pick(0, 1) ? "in" : "out", pick(0, 1000));
        break;
      default:
        put("m" + std::to_string(next_id++), chat, pick(0, 2) ? "in" : "out", pick(0, 1000));
    }
    for (const auto& c : chats) {
      auto kept = texts(db_, "SELECT read_at FROM chat_unread_counts WHERE chat_id = '" + c + "'");
      if (!kept.empty()) {
        const int64_t read_at = std::stoll(kept[0]);
        ASSERT_EQ(MUST(count_inbound_after(db_, c, read_at)), recount(c, read_at))
            << "step " << step << ", " << c << " from its mark";
        ++kept_hits;
      }
      const int64_t other = pick(0, 1000);
      ASSERT_EQ(MUST(count_inbound_after(db_, c, other)), recount(c, other))
          << "step " << step << ", " << c << " from " << other;
    }
  }
  EXPECT_GT(kept_hits, 0);
}

TEST_F(StoreStaging, PendingAttachmentsFollowTheirMessages) {
  using namespace messenger_store;
  put("m1", "chat", "in", 30);
  put("m2", "chat", "in", 10);
  put("m3", "other", "in", 20);
  for (const char* id : {"m1", "m2", "m3", "orphan"}) {
    MUST(put_pending_attachment(db_, id, base::as_bytes(std::string("d-") + id)));
  }
  MUST(put_pending_attachment(db_, "m1", bytes("d-m1b")));
  EXPECT_EQ(MUST(pending_attachments(db_, "chat")), (std::vector<PendingAttachment>{
                                                        {"m2", bytes("d-m2")},
                                                        {"m1", bytes("d-m1b")},
                                                    }));
  EXPECT_EQ(MUST(pending_attachments(db_, std::nullopt)).size(), 3u);
  EXPECT_TRUE(MUST(pending_attachments(db_, "none")).empty());
}

TEST_F(StoreStaging, InboundBodyUpdateWithAndWithoutClearing) {
  using namespace messenger_store;
  put("in1", "chat", "in", 1);
  put("out1", "chat", "out", 2);
  for (const char* id : {"in1", "out1"}) MUST(put_pending_attachment(db_, id, bytes("d")));

  MUST(update_inbound_body(db_, "in1", bytes("with file"), false));
  EXPECT_EQ(body_of("in1"), "with file");
  EXPECT_EQ(MUST(pending_attachments(db_, "chat")).size(), 2u);
  MUST(update_inbound_body(db_, "in1", bytes("with file 2"), true));
  EXPECT_EQ(body_of("in1"), "with file 2");
  // An outgoing row keeps its body, but its attachment is still cleared when asked.
  MUST(update_inbound_body(db_, "out1", bytes("never"), true));
  EXPECT_EQ(body_of("out1"), "body");
  EXPECT_TRUE(MUST(pending_attachments(db_, "chat")).empty());
  MUST(update_inbound_body(db_, "absent", bytes("x"), true));

  auto scope = MUST(db_.immediate_tx());
  auto nested = update_inbound_body(db_, "in1", bytes("nested"), false);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, StoreError::Kind::NestedTransaction);
}

TEST_F(StoreStaging, InboundBodyUpdateIsAllOrNothing) {
  using namespace messenger_store;
  put("in1", "chat", "in", 1);
  MUST(put_pending_attachment(db_, "in1", bytes("d")));
  // A trigger that refuses the attachment's deletion makes the second write fail.
  MUST(
      db_.connection().execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON pending_attachments "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto failed = update_inbound_body(db_, "in1", bytes("new"), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Db);
  EXPECT_EQ(body_of("in1"), "body");
  EXPECT_EQ(MUST(pending_attachments(db_, "chat")).size(), 1u);
  MUST(update_inbound_body(db_, "in1", bytes("new"), false));  // the scope ended cleanly
}

TEST_F(StoreStaging, AcceptedSendsInAcceptanceOrder) {
  using namespace messenger_store;
  MUST(put_blob(db_, "x:accepted_send_v1:m0:alice", bytes("foreign")));
  MUST(accept_send(db_, "m2", "alice", bytes("r2")));
  MUST(accept_send(db_, "m1", "alice", bytes("r1")));
  MUST(put_blob(db_, "accepted_send_v0:m3:alice", bytes("older format")));
  auto twice = accept_send(db_, "m1", "alice", bytes("r1 again"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, StoreError::Kind::Db);
  MUST(accept_send(db_, "m1", "bob", bytes("r1 bob")));
  EXPECT_EQ(sends(), (std::vector<std::string>{"r2", "r1", "r1 bob"}));
  EXPECT_EQ(get_blob(db_, "accepted_send_v1:m1:alice"), bytes("r1"));

  MUST(finish_accepted_send(db_, "m1", "alice"));
  MUST(finish_accepted_send(db_, "m1", "alice"));
  EXPECT_EQ(sends(), (std::vector<std::string>{"r2", "r1 bob"}));
}

TEST_F(StoreStaging, AcceptedSendRefusals) {
  using namespace messenger_store;
  // The wipes read the message id back out of the key up to the next ":".
  auto colon = accept_send(db_, "m:1", "alice", bytes("r"));
  ASSERT_FALSE(colon);
  EXPECT_EQ(colon.error().kind, StoreError::Kind::Db);
  EXPECT_TRUE(sends().empty());

  // A transaction begun below full durability cannot be raised to it, so no journal write
  // joins it.
  MUST(db_.connection().execute("PRAGMA synchronous=NORMAL"));
  {
    auto scope = MUST(db_.immediate_tx());
    EXPECT_FALSE(accept_send(db_, "m1", "alice", bytes("r")));
    EXPECT_FALSE(replace_accepted_send(db_, "m1", "alice", bytes("r")));
    EXPECT_FALSE(finish_accepted_send(db_, "m1", "alice"));
    EXPECT_FALSE(finish_accepted_sends_of(db_, "m1"));
    MUST(scope.commit());
  }
  EXPECT_TRUE(sends().empty());
  auto nested = MUST(durable_tx(db_));
  auto inner = durable_tx(db_);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().kind, StoreError::Kind::NestedTransaction);
}

// Inside a durable transaction the journal moves with the rows it decides: all of it commits,
// or none of it stays.
TEST_F(StoreStaging, AcceptedSendsMoveWithTheirRowsInOneDurableTransaction) {
  using namespace messenger_store;
  MUST(accept_send(db_, "m0", "alice", bytes("r0")));
  {
    auto scope = MUST(durable_tx(db_));
    MUST(accept_send(db_, "m1", "alice", bytes("r1")));
    put("m1", "alice", "out", 1);
    MUST(finish_accepted_send(db_, "m0", "alice"));
    // dropped without a commit
  }
  EXPECT_EQ(sends(), (std::vector<std::string>{"r0"}));
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM chat_messages"), 0);

  auto scope = MUST(durable_tx(db_));
  MUST(accept_send(db_, "m1", "alice", bytes("r1")));
  MUST(accept_send(db_, "m1", "bob", bytes("r1 bob")));
  put("m1", "alice", "out", 1);
  MUST(scope.commit());
  EXPECT_EQ(scalar(db_, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(sends(), (std::vector<std::string>{"r0", "r1", "r1 bob"}));
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM chat_messages"), 1);
}

// One message's records by its id alone: replaced where they stand, listed with their
// contacts, finished together; another message whose id begins alike is not one of them.
TEST_F(StoreStaging, AcceptedSendsOfOneMessage) {
  using namespace messenger_store;
  MUST(accept_send(db_, "m1", "alice", bytes("r1")));
  MUST(accept_send(db_, "m10", "alice", bytes("r10")));
  MUST(accept_send(db_, "m1", "bob", bytes("r1 bob")));

  EXPECT_TRUE(MUST(replace_accepted_send(db_, "m1", "alice", bytes("r1 again"))));
  EXPECT_FALSE(MUST(replace_accepted_send(db_, "m2", "alice", bytes("r2"))));
  EXPECT_EQ(sends(), (std::vector<std::string>{"r1 again", "r10", "r1 bob"}));
  EXPECT_EQ(
      MUST(accepted_sends_of(db_, "m1")),
      (std::vector<AcceptedSendEntry>{{"alice", bytes("r1 again")}, {"bob", bytes("r1 bob")}}));
  EXPECT_TRUE(MUST(accepted_sends_of(db_, "m2")).empty());

  EXPECT_EQ(MUST(finish_accepted_sends_of(db_, "m1")), 2u);
  EXPECT_EQ(MUST(finish_accepted_sends_of(db_, "m1")), 0u);
  EXPECT_EQ(sends(), (std::vector<std::string>{"r10"}));
}

}  // namespace
