// Message history over a real profile: pages and cursors, unreadable rows, refusal reasons,
// group authors and marks, sent files.
#include "app_lib/conversations/history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_lib/conversations/attachments.h"
#include "conversation_profile.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/testing/sealed_media.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using testing::attachment_body;

// Runs the history commands over a real profile with a decoding setup that the tests control.
// Tests write rows and side blobs through the base fixture, read them back through
// list_messages_in, page() or the command itself, and compare ids, fields or errors.
class History : public testing::ConversationProfile {
 protected:
  HistoryDecoding decoding(size_t parallelism = 1) {
    return {.parallelism = parallelism, .own_pin_disagrees = pin_check};
  }
  std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.message_id);
    return out;
  }
  // Calls the paging function below the command, so a test can pass a limit without a cursor, or
  // any number as the limit, and see how it is clamped. The chat is always "alice".
  base::Result<std::vector<ChatMessage>, std::string> page(std::optional<std::string> before,
                                                           uint64_t limit) {
    return list_messages_page_in(backend(), "alice", before, limit, decoding());
  }

  // Stands in for the check of a group author's key against the pinned one. It reports a
  // disagreement only for mailbox "mb-x" with the key "new-key", and counts each call whatever the
  // answer, so a test can tell how often decoding asked.
  messenger_app::face::PinDisagrees pin_check = [this](messenger_app::face::Profile&,
                                                       std::string_view mailbox,
                                                       const messenger_app::face::AuthorKey& key) {
    ++pin_checks;
    return mailbox == "mb-x" && key.ed25519_b64 == "new-key";
  };
  int pin_checks = 0;
};

TEST_F(History, WholeHistoryAndPages) {
  thread("alice");
  thread("bob");
  // 205 rows are five more than the largest page of 200, so the cap shows in the results below.
  // The row in bob's chat must not be counted in alice's history.
  for (int i = 0; i < 205; ++i) message("alice", "a" + std::to_string(i), "in", "text");
  message("bob", "b0", "in", "other chat");

  auto whole = list_messages_in(backend(), "alice", decoding());
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->size(), 205u);
  EXPECT_EQ(whole->front().message_id, "a0");

  // A limit of 0 is raised to 1 and gives the newest row, not an empty page.
  EXPECT_EQ(ids(page(std::nullopt, 0).value()), std::vector<std::string>{"a204"});
  // A limit of 1000 is cut to 200. Counting back from a204, 200 rows reach a5, and a0 to a4 are
  // left for the next page.
  auto full = page(std::nullopt, 1'000).value();
  ASSERT_EQ(full.size(), 200u);
  EXPECT_EQ(full.front().message_id, "a5");  // the newest 200, oldest first
  EXPECT_EQ(full.back().message_id, "a204");
  // The cursor row itself is excluded. Only five rows are older than a5, so the page is shorter
  // than its limit of 10.
  EXPECT_EQ(ids(page("a5", 10).value()), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
  // A cursor on the oldest row is valid and gives an empty page, which is how a caller learns that
  // the history has ended.
  EXPECT_TRUE(page("a0", 10).value().empty());
  // A cursor must name a row of the same chat: b0 exists, but in bob's chat, so it is refused and
  // not read as an empty page.
  EXPECT_EQ(page("b0", 10).error(), "history-cursor-missing");
  EXPECT_EQ(page("", 10).error(), "history-cursor-missing");

  // The command: "before" without "limit" is the whole history.
  EXPECT_EQ(list_messages(app, "alice", std::nullopt, std::string("a5")).value().size(), 205u);
  // With a limit the same cursor takes effect: three of the five rows older than a5 come back.
  EXPECT_EQ(list_messages(app, "alice", 3, std::string("a5")).value().size(), 3u);
}

TEST_F(History, RowFacts) {
  thread("alice");
  message("alice", "t1", "out", "waiting", "Sending");
  message("alice", "t2", "out", "left the queue", "AcceptedByRelay");
  message("alice", "t3", "in", "hello");
  // A letter that waits for alice's key, as the store keeps it.
  blob("letter_wait:alice", R"([{"relay_base":"","contact_mailbox":"mb-a","sender_id":"me",)"
                            R"("chat_id":"alice","message_id":"t1"}])");
  // The reason shown for t1 is not this blob's text: together with the waiting letter that names
  // t1, it reads back as "waiting-for-peer-key".
  blob("out_reason:t1", "alice");
  blob("out_reason:t2", "");
  blob("gauthor:t3", "mb-x");  // not a group chat: no author

  const auto messages = list_messages_in(backend(), "alice", decoding()).value();
  ASSERT_EQ(messages.size(), 3u);
  // The timestamp is taken from the row itself because the test does not choose it. The comparison
  // still covers the fields not named here, which must hold their defaults.
  EXPECT_EQ(messages[0], (ChatMessage{.message_id = "t1",
                                      .direction = "out",
                                      .status = "Sending",
                                      .body = "waiting",
                                      .timestamp = messages[0].timestamp,
                                      .reason = "waiting-for-peer-key"}));
  EXPECT_EQ(messages[1].reason, std::nullopt);
  EXPECT_EQ(messages[2].author, "");
  EXPECT_EQ(messages[2].author_key, std::nullopt);
  // Pins the exact JSON: the key order, and that absent optional values are written as null and
  // not left out.
  EXPECT_EQ(wire_json::to_json(messages[1]),
            R"({"message_id":"t2","direction":"out","status":"AcceptedByRelay",)"
            R"("body":"left the queue","timestamp":)" +
                std::to_string(messages[1].timestamp) +
                R"(,"reason":null,"author":"","author_key":null,"att_path":null})");
}

TEST_F(History, GroupAuthorsAndMarks) {
  const std::string chat = "group:g1";
  const std::string new_key = R"({"ed25519_b64":"new-key","curve25519_b64":"c"})";
  message(chat, "g1", "in", "from x");
  message(chat, "g2", "in", "from x again");
  message(chat, "g3", "out", "mine");
  message(chat, "g4", "in", "no author");
  message(chat, "g5", "in", "from y");
  blob("gauthor:g1", "mb-x");
  blob("gauthor:g2", "mb-x");
  // An outgoing row shows no author even when an author blob is stored for it.
  blob("gauthor:g3", "mb-self");
  blob("gauthor:g5", "mb-y");
  blob("gauthor_key:g1", new_key);
  blob("gauthor_key:g2", new_key);
  blob("gauthor_key:g4", new_key);  // no author: no mark
  // A key that does not parse costs the row only its mark; the author "mb-y" is still shown.
  blob("gauthor_key:g5", "not json");

  const auto messages = list_messages_in(backend(), chat, decoding()).value();
  ASSERT_EQ(messages.size(), 5u);
  const std::pair<std::string, std::optional<std::string>> expected[] = {{"mb-x", "unconfirmed"},
                                                                         {"mb-x", "unconfirmed"},
                                                                         {"", std::nullopt},
                                                                         {"", std::nullopt},
                                                                         {"mb-y", std::nullopt}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(messages[i].author, expected[i].first) << i;
    EXPECT_EQ(messages[i].author_key, expected[i].second) << i;
  }
  // g1 and g2 share the mailbox and the key, so a single check marks both rows. g4 has no author
  // and g5 has no readable key, so neither leads to a check.
  EXPECT_EQ(pin_checks, 1);  // one distinct author and key
}

TEST_F(History, SentAttachmentPathFollowsTheStoredCopy) {
  thread("alice");
  const fs::path dir = attachments_dir(backend());
  // The copy is sealed under the media key derived from the history key and placed in the
  // profile's attachments directory, under the blob id that the message body names.
  const fs::path file =
      messenger_app::testing::store_sealed_media(backend().face().texts().media_key(history_key()),
                                                 dir, "blob-1", "a.png", "image/png", "png");
  const std::string body = attachment_body(R"({"blob_id":"blob-1","filename":"a.png"})");
  message("alice", "sent", "out", body, "AcceptedByRelay");
  message("alice", "got", "in", body);

  auto messages = list_messages_in(backend(), "alice", decoding()).value();
  // Both rows carry the same body and the file exists, yet only the outgoing one gets a path.
  EXPECT_EQ(messages[0].att_path, file.string());
  EXPECT_EQ(messages[1].att_path, std::nullopt);
  // The path is worked out at each read and not kept with the row, so it disappears once the file
  // is removed.
  fs::remove(file);
  messages = list_messages_in(backend(), "alice", decoding()).value();
  EXPECT_EQ(messages[0].att_path, std::nullopt);
}

// A row sealed under another key reads "[unreadable]"; rows asked by id come in the order
// asked, each once, those of no row of the chat left out.
TEST_F(History, UnreadableRowsAndRowsById) {
  thread("alice");
  thread("bob");
  message("alice", "ok", "in", "readable");
  tick();
  // Written straight to the store, because the body has to be sealed under a key other than the
  // profile's.
  MUST(messenger_store::put_chat_message(
      store_of(db()), {.message_id = "foreign",
                       .chat_id = "alice",
                       .direction = "in",
                       .status = "Fetched",
                       .body = messenger_app::messaging::encrypt_history(
                           messenger_app::testing::test_key(9), base::as_bytes("hidden"))}));
  message("bob", "elsewhere", "in", "other chat");

  const auto whole = list_messages_in(backend(), "alice", decoding()).value();
  ASSERT_EQ(ids(whole), (std::vector<std::string>{"ok", "foreign"}));
  EXPECT_EQ(whole[0].body, "readable");
  EXPECT_EQ(whole[1].body, "[unreadable]");
  const std::vector<std::string> asked = {"foreign", "elsewhere", "ok", "foreign", "gone"};
  // The unreadable row is still returned here, since a failed decryption replaces the body and
  // does not drop the row.
  const auto by_id = list_messages_by_id_in(backend(), "alice", asked, decoding()).value();
  EXPECT_EQ(ids(by_id), (std::vector<std::string>{"foreign", "ok"}));
  EXPECT_EQ(by_id[1], whole[0]);
}

TEST_F(History, LockedWithoutStoreOrHistoryKey) {
  // The history key is dropped first, while the store is still open, so that the missing key alone
  // is seen to give "locked". Locking the profile then covers the other cause.
  backend().history_key.reset();
  EXPECT_EQ(list_messages(app, "alice", std::nullopt, std::nullopt).error(), "locked");
  lock_profile();
  EXPECT_EQ(list_messages(app, "alice", 5, std::nullopt).error(), "locked");
}

}  // namespace
}  // namespace app_lib
