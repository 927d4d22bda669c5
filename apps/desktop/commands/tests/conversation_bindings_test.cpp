// The chat list, history, attachment, search and deletion commands called through the dispatcher with JSON, as
// the page calls them, over a real SQLCipher profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_lib/commands/dispatcher.h"
#include "app_lib/conversations/attachments.h"
#include "call_support.h"
#include "conversation_profile.h"

namespace app_lib::commands {
namespace {

// Tests seed the store through inherited helpers such as thread() and message(), then send a
// command's JSON arguments through run() and compare the answer's text. A success carries JSON, so
// a string answer keeps its quotes, while a refusal carries bare text.
class ConversationBindings : public app_lib::testing::ConversationProfile {
 protected:
  // Blocks until the command has answered. A missing answer becomes a failure with its own marker
  // text, so a comparison of texts tells it from a command's refusal.
  std::pair<bool, std::string> run(const std::string& name, const std::string& args) {
    auto answer = testing::call(dispatcher_, name, args).wait();
    if (!answer) return {false, "(no answer)"};
    return {answer->ok, answer->text};
  }
  PageCallHandler dispatcher_ = command_dispatcher(app);
};

TEST_F(ConversationBindings, ChatListCommands) {
  thread("alice");
  message("alice", "m1", "in", "hi");
  const auto listed = run("list_chats", "{}");
  ASSERT_TRUE(listed.first) << listed.second;
  // The value of updated_at is not fixed by the test, so the row is matched in two pieces around
  // it: this prefix and the run of fields below.
  EXPECT_TRUE(listed.second.starts_with(R"([{"chat_id":"alice","contact_id":"alice",)"
                                        R"("trust_state":"Unverified","updated_at":)"))
      << listed.second;
  // Matching compact text pins the order of the fields as well as their values. The closing
  // bracket at the end shows that no other chat follows alice's.
  EXPECT_NE(listed.second.find(R"("preview":"hi","preview_kind":"text","preview_body":"hi",)"
                               R"("preview_out":false,"unread":1,"display_name":"",)"
                               R"("avatar_img":"","alias":"","key_label":"","address":"alice",)"
                               R"("key_since":0,"member_of":[],"names_contact":""}])"),
            std::string::npos)
      << listed.second;
  EXPECT_EQ(run("mark_read", R"({"chatId":"alice"})"), std::pair(true, std::string("true")));
  // The first call cleared the one unread message; repeating it succeeds too, but answers false
  // because nothing was left to mark.
  EXPECT_EQ(run("mark_read", R"({"chatId":"alice"})"), std::pair(true, std::string("false")));
  // No thread was seeded for bob, and a null mailbox is accepted.
  EXPECT_EQ(run("open_chat", R"({"contactId":"bob","mailbox":null})"),
            std::pair(true, std::string(R"("bob")")));
  EXPECT_FALSE(run("mark_read", "{}").first);
}

TEST_F(ConversationBindings, HistoryArguments) {
  thread("alice");
  message("alice", "m1", "in", "one");
  message("alice", "m2", "out", "two", "Sending");
  // With two messages stored and a limit of 1, the page holds the later one, m2, so the limit cuts
  // off the older end.
  const auto page = run("list_messages", R"({"chatId":"alice","limit":1})");
  ASSERT_TRUE(page.first) << page.second;
  EXPECT_TRUE(page.second.starts_with(R"([{"message_id":"m2","direction":"out",)"
                                      R"("status":"Sending","body":"two","timestamp":)"))
      << page.second;
  // The cursor is exclusive: nothing precedes m1, so the answer is an empty page and a success. An
  // unknown cursor is an error instead, which keeps the end of history apart from a lost position.
  EXPECT_EQ(run("list_messages", R"({"chatId":"alice","limit":5,"before":"m1"})"),
            std::pair(true, std::string("[]")));
  EXPECT_EQ(run("list_messages", R"({"chatId":"alice","limit":5,"before":"zz"})"),
            std::pair(false, std::string("history-cursor-missing")));
  // Each literal is spliced into the JSON unquoted, so the last one arrives as a string and not a
  // number. All three are refused while the arguments are read; only the start of the message is
  // pinned.
  for (const char* limit : {"-1", "1.5", "\"3\""}) {
    const auto refused =
        run("list_messages", std::string(R"({"chatId":"alice","limit":)") + limit + "}");
    EXPECT_FALSE(refused.first) << limit;
    EXPECT_TRUE(refused.second.starts_with("invalid args `limit` for command `list_messages`"))
        << refused.second;
  }
}

TEST_F(ConversationBindings, AttachmentCommands) {
  const auto image = root.path() / "a.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a command reads it.
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(run("read_image_data_url", R"({"path":")" + image.string() + R"("})"),
            std::pair(false, std::string(kFileNotPicked)));
  // The file already exists, so remembering its path is the only thing that changes between the
  // refusal above and the success below.
  state->picked_files().remember(PickedFiles::Dialog::Open, image.string());
  // Eight bytes encode to twelve base64 characters, the last of them padding.
  EXPECT_EQ(run("read_image_data_url", R"({"path":")" + image.string() + R"("})"),
            std::pair(true, std::string(R"("data:image/png;base64,iVBORw0KGgo=")")));
  // The added x names a.pngx, which was neither created nor picked; this command reports it as not
  // found, not as unpicked.
  EXPECT_EQ(run("read_attachment_data_url", R"({"path":")" + image.string() + R"(x"})"),
            std::pair(false, std::string(kAttachmentFileNotFound)));
  EXPECT_EQ(run("save_attachment_as", R"({"src":")" + image.string() + R"(","dest":"x"})"),
            std::pair(false, std::string(kNoAttachmentsDir)));
}

TEST_F(ConversationBindings, SearchCommand) {
  thread("alice");
  // This blob supplies the display_name of the search hit; the chat list test stores none and gets
  // an empty name.
  blob("calias:alice", "Ali");
  message("alice", "m1", "in", "Привет, Мир");
  // The upper-case Cyrillic query finds "Мир", so case is ignored beyond ASCII, while the snippet
  // keeps the message's own spelling.
  const auto found = run("search_messages", R"({"query":"МИР"})");
  ASSERT_TRUE(found.first) << found.second;
  EXPECT_TRUE(found.second.starts_with(R"([{"chat_id":"alice","display_name":"Ali",)"
                                       R"("snippet":"Привет, Мир","timestamp":)"))
      << found.second;
  // The letter occurs in the message, yet this padded query finds nothing, and that is a success
  // with an empty list. Leaving the query out is a refusal.
  EXPECT_EQ(run("search_messages", R"({"query":" м "})"), std::pair(true, std::string("[]")));
  EXPECT_FALSE(run("search_messages", "{}").first);
}

TEST_F(ConversationBindings, DeletionAndTimeToLiveCommands) {
  thread("alice");
  message("alice", "m1", "in", "one");
  const std::pair<bool, std::string> null(true, "null");
  EXPECT_EQ(run("get_thread_ttl", R"({"chatId":"alice"})"), std::pair(true, std::string("0")));
  // A negative value is accepted and read back unchanged, not clamped to 0.
  EXPECT_EQ(run("set_thread_ttl", R"({"chatId":"alice","seconds":-5})"), null);
  EXPECT_EQ(run("get_thread_ttl", R"({"chatId":"alice"})"), std::pair(true, std::string("-5")));
  // Setting a value for an unknown chat succeeds but stores nothing: the next read still gives 0.
  EXPECT_EQ(run("set_thread_ttl", R"({"chatId":"nobody","seconds":60})"), null);
  EXPECT_EQ(run("get_thread_ttl", R"({"chatId":"nobody"})"), std::pair(true, std::string("0")));
  // The second literal is 2^63, one more than a signed 64-bit integer can hold.
  for (const char* seconds : {"1.5", "9223372036854775808", "\"60\"", "null"}) {
    const auto refused =
        run("set_thread_ttl", std::string(R"({"chatId":"alice","seconds":)") + seconds + "}");
    EXPECT_FALSE(refused.first) << seconds;
    EXPECT_TRUE(refused.second.starts_with("invalid args `seconds` for command `set_thread_ttl`"))
        << refused.second;
  }
  // The refused calls left the earlier -5 in place.
  EXPECT_EQ(run("get_thread_ttl", R"({"chatId":"alice"})"), std::pair(true, std::string("-5")));
  // With -5 still stored, the purge removes nothing, so a negative value does not make m1 expire.
  EXPECT_EQ(run("purge_expired", R"({"chatId":"alice"})"), std::pair(true, std::string("0")));
  EXPECT_FALSE(run("delete_message", "{}").first);
}

TEST_F(ConversationBindings, SendAndSyncCommandsWithoutAWorker) {
  // The profile's store is open but no worker runs: every command that needs one says so.
  const std::pair<bool, std::string> locked(false, "locked");
  EXPECT_EQ(run("send_message", R"({"chatId":"alice","text":"hi"})"), locked);
  EXPECT_EQ(run("retry_message", R"({"chatId":"alice","messageId":"m1"})"), locked);
  EXPECT_EQ(run("delete_message", R"({"messageId":"m1"})"), locked);
  EXPECT_EQ(run("send_file", R"({"chatId":"alice","path":"/tmp/x","retry":null})"), locked);
  EXPECT_EQ(run("send_voice", R"({"chatId":"alice","bytes":[1,2],"ext":"ogg"})"), locked);
  EXPECT_EQ(run("save_voice", R"({"b64":"cmVj","ext":"ogg"})"), locked);
  EXPECT_EQ(run("sync_chat", R"({"chatId":"alice"})"), locked);
  EXPECT_EQ(run("sync_all", "{}"), locked);
  EXPECT_EQ(run("poll_events", "{}"), std::pair(true, std::string("[]")));
  // Surrounding spaces are trimmed and the last path component is kept, without the path having
  // been remembered as picked.
  EXPECT_EQ(run("picked_file_name", R"({"path":" /home/u/отчёт.pdf "})"),
            std::pair(true, std::string(R"("отчёт.pdf")")));
  // An empty recording is refused before the worker is looked for; the same call with [1,2] above
  // answered "locked".
  EXPECT_EQ(run("send_voice", R"({"chatId":"alice","bytes":[],"ext":"ogg"})"),
            std::pair(false, std::string("пустая запись")));
  // Elements must fit a byte, 0 to 255. The last literal is base64 for the bytes 1 and 2, a form
  // this argument does not take.
  for (const char* bytes : {"[256]", "[-1]", "\"AQI=\""}) {
    const auto refused =
        run("send_voice", std::string(R"({"chatId":"alice","ext":"ogg","bytes":)") + bytes + "}");
    EXPECT_FALSE(refused.first) << bytes;
    EXPECT_TRUE(refused.second.starts_with("invalid args `bytes` for command `send_voice`"))
        << refused.second;
  }
  EXPECT_FALSE(run("send_message", R"({"chatId":"alice"})").first);
}

TEST_F(ConversationBindings, WorkerEventsAsThePageReadsThem) {
  {
    // The inner braces release the state lock before poll_events and lock_profile() run.
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root.path(), messenger_app::testing::test_key(7),
                                   history_key());
  }
  // Fields left out here show up in the answer as defaults: count 0, ok false and a null wait.
  services.workers.feed.events.push_back({.kind = "send",
                                          .chat_id = "alice",
                                          .detail = "too long",
                                          .code = "text-too-long",
                                          .size = 20000,
                                          .limit = 16189});
  // The wait values are positional: txid, attempt, max_attempts, retry_in_secs. Size and limit
  // stay unset and must read as null, not 0.
  services.workers.feed.events.push_back({.kind = "reg",
                                          .chat_id = "confirm",
                                          .detail = "ждём",
                                          .code = "awaiting-block",
                                          .wait = messenger_app::face::RegWait{"aa11", 3, 20, 60}});
  EXPECT_EQ(run("poll_events", "{}"),
            std::pair(true, std::string(
                                R"([{"kind":"send","chat_id":"alice","detail":"too long","count":0,)"
                                R"("ok":false,"code":"text-too-long","size":20000,"limit":16189,)"
                                R"("wait":null},)"
                                R"({"kind":"reg","chat_id":"confirm","detail":"ждём","count":0,)"
                                R"("ok":false,"code":"awaiting-block","size":null,"limit":null,)"
                                R"("wait":{"txid":"aa11","attempt":3,"max_attempts":20,)"
                                R"("retry_in_secs":60}}])")));
  // Polling drains the feed, so each event reaches the page once.
  EXPECT_EQ(run("poll_events", "{}"), std::pair(true, std::string("[]")));
  lock_profile();
}

}  // namespace
}  // namespace app_lib::commands
