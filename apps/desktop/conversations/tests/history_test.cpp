// Message history over a real profile: the thread rule, order kept on every number of threads,
// unreadable rows, pages and cursors, refusal reasons, group authors and marks, sent files.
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

TEST(DecodePlan, ThreadRule) {
  struct Case {
    size_t rows, parallelism;
    DecodePlan plan;
  };
  const Case cases[] = {
      {0, 8, {1, 0}},          {1'999, 8, {1, 1'999}},
      {2'000, 1, {1, 2'000}},  {2'000, 2, {2, 1'000}},
      {2'000, 8, {2, 1'000}},  {3'001, 3, {3, 1'001}},  // chunks of 1,001, 1,001 and 999
      {3'001, 2, {2, 1'501}},  {5'000, 2, {2, 2'500}},
      {10'000, 4, {4, 2'500}}, {10'000, 64, {4, 2'500}},
      {10'000, 3, {3, 3'334}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_plan(c.rows, c.parallelism), c.plan) << c.rows << " rows, " << c.parallelism;
}

// Rows sealed in memory; every 997th under another key.
std::vector<messenger_store::ChatMessageRow> sealed_rows(size_t n, const base::Secret<32>& key) {
  const base::Secret<32> other = messenger_app::testing::test_key(9);
  std::vector<messenger_store::ChatMessageRow> rows(n);
  for (size_t i = 0; i < n; ++i) {
    rows[i].message_id = "m" + std::to_string(i);
    rows[i].direction = i % 2 ? "in" : "out";
    rows[i].status = "Fetched";
    rows[i].timestamp_bucket = int64_t(i) * 60'000;
    rows[i].encrypted_body_blob = messenger_app::messaging::encrypt_history(
        i % 997 == 5 ? other : key, base::as_bytes("body " + std::to_string(i)));
  }
  return rows;
}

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
  base::Result<std::vector<ChatMessage>, std::string> page(std::optional<std::string> before,
                                                           uint64_t limit) {
    return list_messages_page_in(backend(), "alice", before, limit, decoding());
  }

  messenger_app::face::PinDisagrees pin_check = [this](messenger_app::face::Profile&,
                                                       std::string_view mailbox,
                                                       const messenger_app::face::AuthorKey& key) {
    ++pin_checks;
    return mailbox == "mb-x" && key.ed25519_b64 == "new-key";
  };
  int pin_checks = 0;
};

TEST_F(History, OrderKeptOnEveryNumberOfThreads) {
  for (size_t n : {1'999u, 2'000u, 3'001u, 5'000u, 10'000u}) {
    const auto rows = sealed_rows(n, history_key());
    for (size_t parallelism : {1u, 2u, 3u, 4u, 16u}) {
      const auto messages =
          decode_message_rows(backend().face(), db(), history_key(), "alice",
                              attachments_dir(backend()), rows, decoding(parallelism));
      ASSERT_EQ(messages.size(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(messages[i].message_id, rows[i].message_id) << n << "/" << parallelism;
        ASSERT_EQ(messages[i].body, i % 997 == 5 ? "[unreadable]" : "body " + std::to_string(i))
            << n << "/" << parallelism << " row " << i;
        ASSERT_EQ(messages[i].timestamp, rows[i].timestamp_bucket);
      }
    }
  }
}

TEST_F(History, WholeHistoryAndPages) {
  thread("alice");
  thread("bob");
  for (int i = 0; i < 205; ++i) message("alice", "a" + std::to_string(i), "in", "text");
  message("bob", "b0", "in", "other chat");

  auto whole = list_messages_in(backend(), "alice", decoding());
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->size(), 205u);
  EXPECT_EQ(whole->front().message_id, "a0");

  EXPECT_EQ(ids(page(std::nullopt, 0).value()), std::vector<std::string>{"a204"});
  auto full = page(std::nullopt, 1'000).value();
  ASSERT_EQ(full.size(), 200u);
  EXPECT_EQ(full.front().message_id, "a5");  // the newest 200, oldest first
  EXPECT_EQ(full.back().message_id, "a204");
  EXPECT_EQ(ids(page("a5", 10).value()), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
  EXPECT_TRUE(page("a0", 10).value().empty());
  EXPECT_EQ(page("b0", 10).error(), "history-cursor-missing");
  EXPECT_EQ(page("", 10).error(), "history-cursor-missing");

  // The command: "before" without "limit" is the whole history.
  EXPECT_EQ(list_messages(app, "alice", std::nullopt, std::string("a5")).value().size(), 205u);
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
  blob("out_reason:t1", "alice");
  blob("out_reason:t2", "");
  blob("gauthor:t3", "mb-x");  // not a group chat: no author

  const auto messages = list_messages_in(backend(), "alice", decoding()).value();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], (ChatMessage{.message_id = "t1",
                                      .direction = "out",
                                      .status = "Sending",
                                      .body = "waiting",
                                      .timestamp = messages[0].timestamp,
                                      .reason = "waiting-for-peer-key"}));
  EXPECT_EQ(messages[1].reason, std::nullopt);
  EXPECT_EQ(messages[2].author, "");
  EXPECT_EQ(messages[2].author_key, std::nullopt);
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
  blob("gauthor:g3", "mb-self");
  blob("gauthor:g5", "mb-y");
  blob("gauthor_key:g1", new_key);
  blob("gauthor_key:g2", new_key);
  blob("gauthor_key:g4", new_key);  // no author: no mark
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
  EXPECT_EQ(pin_checks, 1);  // one distinct author and key
}

TEST_F(History, SentAttachmentPathFollowsTheStoredCopy) {
  thread("alice");
  const fs::path dir = attachments_dir(backend());
  const fs::path file =
      messenger_app::testing::store_sealed_media(backend().face().texts().media_key(history_key()),
                                                 dir, "blob-1", "a.png", "image/png", "png");
  const std::string body = attachment_body(R"({"blob_id":"blob-1","filename":"a.png"})");
  message("alice", "sent", "out", body, "AcceptedByRelay");
  message("alice", "got", "in", body);

  auto messages = list_messages_in(backend(), "alice", decoding()).value();
  EXPECT_EQ(messages[0].att_path, file.string());
  EXPECT_EQ(messages[1].att_path, std::nullopt);
  fs::remove(file);
  messages = list_messages_in(backend(), "alice", decoding()).value();
  EXPECT_EQ(messages[0].att_path, std::nullopt);
}

TEST_F(History, LockedWithoutStoreOrHistoryKey) {
  backend().history_key.reset();
  EXPECT_EQ(list_messages(app, "alice", std::nullopt, std::nullopt).error(), "locked");
  lock_profile();
  EXPECT_EQ(list_messages(app, "alice", 5, std::nullopt).error(), "locked");
}

}  // namespace
}  // namespace app_lib
