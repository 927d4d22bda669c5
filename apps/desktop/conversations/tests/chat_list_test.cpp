// The chat list over a real profile: previews of the newest message, unread counts and read
// marks, display names, blocked contacts, and open_chat's choice of chat and trust.
#include "app_lib/conversations/chat_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/conversations/previews.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "conversation_profile.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/group_seeds.h"
#include "messenger_app/face/texts.h"
#include "messenger_store/groups.h"
#include "messenger_store/staging.h"

namespace app_lib {
namespace {

using testing::attachment_body;

class ChatList : public testing::ConversationProfile {
 protected:
  std::vector<ChatThread> rows() {
    auto listed = list_chats(app);
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<ChatThread>{};
  }
  ChatThread row(std::string_view chat_id) {
    for (auto& r : rows())
      if (r.chat_id == chat_id) return r;
    ADD_FAILURE() << "no row " << chat_id;
    return {};
  }

  // The row of one stored thread read on its own: each field by the single look-up of that
  // thread, as the list once read them thread by thread (a blocked contact's thread reads
  // "Blocked"). The groups a request's sender belongs to are taken from the list's answer, being
  // read once for all rows either way.
  ChatThread read_alone(const messenger_store::ChatThreadRow& thread, const ChatThread& listed) {
    messenger_app::face::Profile& db = this->db();
    namespace store = messenger_store;
    const bool blocked = MUST(store::get_crypto_contact_trust(store_of(db), thread.contact_id)) ==
                         store::kTrustBlocked;
    ChatThread row{.chat_id = thread.chat_id,
                   .contact_id = thread.contact_id,
                   .trust_state = blocked ? std::string(store::kTrustBlocked) : thread.trust_state,
                   .updated_at = thread.updated_at};
    if (auto newest = MUST(store::last_chat_message(store_of(db), row.chat_id))) {
      row.last_message_at = newest->timestamp_bucket;
      if (auto plain = messenger_app::messaging::decrypt_history(history_key(), newest->encrypted_body_blob)) {
        const std::string body = base::lossy_utf8(base::as_text(plain->view()));
        const bool out = newest->direction == "out";
        auto [kind, preview_body] = preview_parts(body);
        row.preview = (out ? "Вы: " : "") + first_chars(preview_text(body), kPreviewChars);
        row.preview_kind = kind;
        row.preview_body = first_chars(preview_body, kPreviewChars);
        row.preview_out = out;
      }
    }
    const int64_t mark =
        base::parse_signed_decimal(store::get_text(store_of(db), "read:" + row.chat_id))
            .value_or(0);
    row.unread = MUST(store::count_inbound_after(store_of(db), row.chat_id, mark));
    auto& contacts = messenger_app::face::core_session().contacts();
    auto names = contacts.contact_names(db, row.contact_id);
    row.display_name = names.display_name;
    row.alias = names.alias;
    row.key_label = names.key_label;
    row.address = names.address;
    row.key_since = MUST(store::key_learnt_after_chat_began(store_of(db), row.chat_id));
    row.avatar_img = store::get_text(store_of(db), "cprof_img:" + row.chat_id);
    if (row.trust_state == store::kTrustPendingInbound) {
      const std::string mailbox(base::trim(store::get_text(store_of(db), "mb:" + row.contact_id)));
      if (!mailbox.empty())
        row.names_contact =
            contacts.contact_for_mailbox(db, mailbox, false).value_or(std::string());
    }
    row.member_of = listed.member_of;
    return row;
  }
};

TEST_F(ChatList, PreviewOfTheNewestMessage) {
  struct Case {
    std::string direction, body, preview, kind, preview_body;
  };
  const std::string sixty(60, 'x');
  const std::string cut(48, 'x');
  std::string cyrillic_sixty, cyrillic_cut;  // two bytes a character: cut by characters
  for (int i = 0; i < 60; ++i) (i < 48 ? cyrillic_cut : cyrillic_sixty) += "ж";
  cyrillic_sixty = cyrillic_cut + cyrillic_sixty;
  const Case cases[] = {
      {"out", R"({"_m":1,"t":"react"})", "Вы: 👍 реакция", "react", ""},
      {"in", R"({"_m":1,"t":"react"})", "👍 реакция", "react", ""},
      {"in", R"({"_m":1.0,"t":"react"})", R"({"_m":1.0,"t":"react"})", "text",
       R"({"_m":1.0,"t":"react"})"},
      {"in", sixty, cut, "text", cut},
      {"out", sixty, "Вы: " + cut, "text", cut},
      {"in", cyrillic_sixty, cyrillic_cut, "text", cyrillic_cut},
      {"in", attachment_body(R"({"filename":"VOICE.OPUS"})"), "🎤 Голосовое", "voice", "VOICE.OPUS"},
      {"in", attachment_body(R"({"blob_id":"b"})"), "📎 файл", "file", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string chat = "chat-" + std::to_string(n++);
    thread(chat);
    message(chat, chat + "-old", "in", "older message");
    message(chat, chat + "-new", c.direction, c.body);
    ChatThread r = row(chat);
    EXPECT_EQ(r.preview, c.preview) << c.body;
    EXPECT_EQ(r.preview_kind, c.kind) << c.body;
    EXPECT_EQ(r.preview_body, c.preview_body) << c.body;
    EXPECT_EQ(r.preview_out, c.direction == "out") << c.body;
    EXPECT_EQ(r.last_message_at % 60000, 0);
    EXPECT_GT(r.last_message_at, 0);
  }
}

TEST_F(ChatList, UndecryptableAndEmptyChats) {
  thread("empty");
  thread("foreign");
  MUST(messenger_store::put_chat_message(
      store_of(db()), {.message_id = "f1",
                       .chat_id = "foreign",
                       .direction = "out",
                       .status = "Sending",
                       .body = messenger_app::messaging::encrypt_history(
                           messenger_app::testing::test_key(9), base::as_bytes("hidden"))}));
  EXPECT_EQ(row("empty"), (ChatThread{.chat_id = "empty",
                                      .contact_id = "empty",
                                      .trust_state = "Unverified",
                                      .updated_at = row("empty").updated_at,
                                      .address = "empty"}));
  ChatThread foreign = row("foreign");
  EXPECT_GT(foreign.last_message_at, 0);
  EXPECT_EQ(foreign.preview, "");
  EXPECT_EQ(foreign.preview_kind, "");
  EXPECT_FALSE(foreign.preview_out);
}

TEST_F(ChatList, NamesTrustAndOrder) {
  contact("alice", "Verified");
  contact("bob", "Blocked", R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})");
  thread("alice", "Verified");
  thread("bob", "Verified");  // the stored text differs; the contact is blocked
  tick();
  thread("carol");
  blob("calias:alice", "Ali");
  blob("cprof_name:alice", "Alice A.");
  blob("cprof_name:bob", "Bob");
  blob("cprof_img:bob", "data:image/png;base64,AA==");
  blob("calias:carol", "\xff\xfe");  // not UTF-8: empty

  const auto listed = rows();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].chat_id, "carol");  // newest thread first
  EXPECT_EQ(row("alice").display_name, "Ali");
  EXPECT_EQ(row("alice").alias, "Ali");
  EXPECT_EQ(row("alice").trust_state, "Verified");
  EXPECT_EQ(row("bob").display_name, "Bob");
  EXPECT_EQ(row("bob").alias, "");
  EXPECT_EQ(row("bob").avatar_img, "data:image/png;base64,AA==");
  EXPECT_EQ(row("bob").trust_state, "Blocked");
  EXPECT_EQ(row("carol").display_name, "");
  // The short key form of bob's pin (BLAKE3 of "BBBB" by b3sum); none without a readable pin.
  EXPECT_EQ(row("bob").key_label, "255ec9");
  EXPECT_EQ(row("alice").key_label, "");
}

// A chat opened by a mailbox is named by it until the key comes, then by the key; the row says
// when that was, which a chat made with its key from the start never has.
TEST_F(ChatList, AChatOpenedByAMailboxTellsWhenItsKeyCame) {
  thread("mb-typed");
  blob("mb:mb-typed", "mb-typed");
  contact("carded", "Unverified", R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})");
  thread("carded");
  EXPECT_EQ(row("mb-typed").address, "mb-typed");
  EXPECT_EQ(row("mb-typed").key_label, "");
  EXPECT_EQ(row("mb-typed").key_since, 0);
  tick();
  contact("mb-typed", "Unverified", R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})");
  EXPECT_EQ(row("mb-typed").key_label, "255ec9");
  EXPECT_GT(row("mb-typed").key_since, row("mb-typed").updated_at - 1000);
  EXPECT_EQ(row("carded").key_since, 0);
}

// A request whose sender a group lists, by the id the owner filed them under or by the mailbox
// their card gave, names the group, joined or only offered; other rows name none.
TEST_F(ChatList, ARequestFromAGroupsMemberNamesTheGroup) {
  MUST(messenger_store::create_group(store_of(db()), "g1", "Клуб", "mb-owner", 1));
  MUST(messenger_store::add_group_member(store_of(db()), "g1", "inbox-vera", "mb-vera", "member"));
  const messenger_app::face::testing::SeedInvite offered{
      .group_id = "g2",
      .name = "Соседи",
      .members = {{"mb-gleb", "mb-gleb", "member"}, {"inbox-vera", "mb-vera", "member"}}};
  MUST(messenger_app::face::testing::store_group_invites(db(), std::span(&offered, 1)));
  for (const char* request : {"inbox-vera", "inbox-gleb", "inbox-stranger"}) {
    contact(request, "PendingInbound");
    thread(request, "PendingInbound");
  }
  blob("mb:inbox-gleb", "mb-gleb");
  contact("inbox-known", "Unverified");
  thread("inbox-known");
  MUST(
      messenger_store::add_group_member(store_of(db()), "g1", "inbox-known", "mb-known", "member"));
  EXPECT_EQ(row("inbox-vera").member_of, (std::vector<std::string>{"Клуб", "Соседи"}));
  EXPECT_EQ(row("inbox-gleb").member_of, std::vector<std::string>{"Соседи"});
  EXPECT_EQ(row("inbox-stranger").member_of, std::vector<std::string>{});
  EXPECT_EQ(row("inbox-known").member_of, std::vector<std::string>{});
}

// A profile of many kinds of chats, listed at once, gives for every chat the row that reading
// that chat alone gives, in the same order.
TEST_F(ChatList, TheListReadsEveryChatAsItsOwnRowWouldRead) {
  const std::string pin = R"({"ed25519_b64":"AAAA","curve25519_b64":"BBBB"})";
  struct Message {
    std::string direction, body;
  };
  struct Case {
    std::string chat, trust;
    std::optional<std::string> contact_trust;  // no crypto contact without one
    std::vector<std::pair<std::string, std::string>> blobs;
    std::vector<Message> messages;
  };
  const std::vector<Case> cases = {
      {"anna", "Verified", "Verified",
       {{"calias:anna", "Аня"}, {"cprof_name:anna", "Anna"}, {"cprof_img:anna", "data:img,A"},
        {"mb:anna", " mb-req-anna \n"}, {"card_mb:anna", "mb-anna"}},
       {{"in", "привет"}, {"out", R"({"_m":1,"t":"react"})"}, {"in", "как дела?"}}},
      {"boris", "Verified", "Blocked",  // the stored text differs: the contact is blocked
       {{"cprof_name:boris", "Борис"}},
       {{"in", std::string(60, 'b')}}},
      {"vera", "Unverified", std::nullopt, {}, {}},  // an empty thread without a contact
      {"gleb", "Unverified", "Unverified",
       {{"calias:gleb", "\xff\xfe"}, {"cprof_name:gleb", "Глеб"}, {"read:gleb", "12abc"},
        {"account_idk:gleb", R"({"ed25519_b64":"AAAA","curve25519_b64":"CCCC"})"}},
       {{"in", "раз"}, {"in", "два"}, {"out", attachment_body(R"({"filename":"a.ogg"})")}}},
      {"group:g1", "Verified", std::nullopt,
       {{"cprof_img:group:g1", "data:img,G"}, {"calias:group:g1", "Клуб"}},
       {{"in", R"({"_m":1,"t":"text","text":"всем привет"})"}, {"in", "и тебе"}}},
      {"inbox-request", "PendingInbound", "PendingInbound",
       {{"mb:inbox-request", "mb-anna"}, {"cprof_name:inbox-request", "Аня?"}},
       {{"in", "это я, с нового компьютера"}}},
      {"inbox-declined", "PendingInbound", "PendingInbound", {{"declined_req:inbox-declined", "1"}},
       {}},  // declined and silent since: not listed
      {"dmitri", "Verified", "Verified", {{"cprof_name:dmitri", "Дмитрий"}},
       {{"in", "будет удалено"}, {"out", "и это"}}},
      {"egor", "Unverified", "Unverified", {}, {{"in", "первое"}, {"in", "второе"}}},
  };
  for (const Case& c : cases) {
    if (c.contact_trust) contact(c.chat, *c.contact_trust, pin);
    thread(c.chat, c.trust);
    for (const auto& [key, value] : c.blobs) blob(key, value);
    int n = 0;
    for (const Message& m : c.messages) {
      message(c.chat, c.chat + "-" + std::to_string(n++), m.direction, m.body);
      tick();
    }
  }
  // Marked read, then one more received; all messages of one chat deleted; a mark moved
  // without the count that mark_read keeps beside it; a chat opened by a mailbox whose key came
  // later.
  EXPECT_TRUE(mark_read(app, "anna").value());
  tick();
  message("anna", "anna-late", "in", "ещё одно");
  for (const char* id : {"dmitri-0", "dmitri-1"})
    EXPECT_TRUE(MUST(messenger_store::delete_chat_message(store_of(db()), id)));
  EXPECT_TRUE(mark_read(app, "egor").value());
  blob("read:egor", "1");
  thread("mb-typed");
  blob("mb:mb-typed", "mb-typed");
  tick();
  contact("mb-typed", "Unverified", pin);

  const std::vector<ChatThread> listed = rows();
  auto threads = MUST(messenger_store::list_chat_threads(store_of(db())));  // newest first
  std::erase_if(threads, [](const auto& thread) { return thread.chat_id == "inbox-declined"; });
  ASSERT_EQ(listed.size(), threads.size());
  ASSERT_EQ(listed.size(), cases.size());  // the declined request is hidden, mb-typed shown
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].chat_id);
    EXPECT_EQ(listed[i], read_alone(threads[i], listed[i]));
  }
  // The kinds the table means to hold are there.
  auto in_list = [&](std::string_view chat) -> const ChatThread& {
    auto found = std::ranges::find(listed, chat, &ChatThread::chat_id);
    EXPECT_NE(found, listed.end()) << chat;
    return *found;
  };
  EXPECT_EQ(in_list("anna").unread, 1);
  EXPECT_EQ(in_list("anna").display_name, "Аня");
  EXPECT_EQ(in_list("boris").trust_state, "Blocked");
  EXPECT_EQ(in_list("gleb").unread, 2);
  EXPECT_EQ(in_list("gleb").key_label.size(), 6u);
  EXPECT_EQ(in_list("egor").unread, 2);
  EXPECT_EQ(in_list("dmitri").last_message_at, 0);
  EXPECT_EQ(in_list("group:g1").preview, "и тебе");
  EXPECT_EQ(in_list("inbox-request").names_contact, "anna");
  EXPECT_GT(in_list("mb-typed").key_since, 0);
}

TEST_F(ChatList, MarkReadClearsUnreadOnce) {
  thread("alice");
  message("alice", "m1", "in", "one");
  message("alice", "m2", "in", "two");
  message("alice", "m3", "out", "mine");
  EXPECT_EQ(row("alice").unread, 2);  // never marked read: every received message

  EXPECT_EQ(mark_read(app, "alice").value(), true);
  EXPECT_EQ(row("alice").unread, 0);
  EXPECT_EQ(mark_read(app, "alice").value(), false);
  ASSERT_TRUE(blob_text("read:alice"));
  EXPECT_GT(std::stoll(*blob_text("read:alice")), 0);

  // A mark that does not read as a number counts as none.
  blob("read:alice", "12 ");
  EXPECT_EQ(row("alice").unread, 2);
}

TEST_F(ChatList, MarkReadOfAContactWithoutThreadAndOfUnknownIds) {
  contact("dave", "Unverified");
  EXPECT_EQ(mark_read(app, "dave").value(), false);
  EXPECT_TRUE(blob_text("read:dave"));
  EXPECT_EQ(mark_read(app, "nobody").value(), false);
  EXPECT_EQ(blob_text("read:nobody"), std::nullopt);
}

TEST_F(ChatList, StoreRefusalsAreAnswered) {
  thread("alice");
  auto held = MUST(store_of(db()).immediate_tx());  // the connection's transaction is taken
  EXPECT_EQ(mark_read_in(backend(), "alice").error(),
            "nested transaction refused: a transaction is already open on this connection");
}

TEST_F(ChatList, LockedProfile) {
  lock_profile();
  EXPECT_EQ(list_chats(app).error(), "locked");
  EXPECT_EQ(mark_read(app, "alice").error(), "locked");
  EXPECT_EQ(open_chat(*state, "alice", std::nullopt).error(), "locked");
}

TEST_F(ChatList, OpenChatChoosesTheContactThatOwnsTheMailbox) {
  contact("alice", "Unverified");
  blob("mb:alice", "  box-a \n");
  EXPECT_EQ(open_chat(*state, "bob", std::string(" box-a ")).value(), "alice");
  EXPECT_EQ(blob_text("mb:alice"), "  box-a \n");  // present: not replaced
  EXPECT_EQ(MUST(messenger_store::list_chat_threads(store_of(db()))).size(), 1u);

  EXPECT_EQ(open_chat(*state, "carol", std::string(" \t ")).value(), "carol");
  EXPECT_EQ(blob_text("mb:carol"), std::nullopt);  // blanks are no mailbox
  EXPECT_EQ(open_chat(*state, "erin", std::string(" box-e ")).value(), "erin");
  EXPECT_EQ(blob_text("mb:erin"), "box-e");
  blob("mb:frank", "");
  EXPECT_EQ(open_chat(*state, "frank", std::string("box-f")).value(), "frank");
  EXPECT_EQ(blob_text("mb:frank"), "box-f");  // empty: filled
}

TEST_F(ChatList, OpenChatRefusesOnesOwnMailbox) {
  blob("my_mailbox", "mb-own\n");
  EXPECT_EQ(open_chat(*state, "mb-own", std::string(" mb-own ")).error(), kThatIsYou);
  EXPECT_TRUE(MUST(messenger_store::list_chat_threads(store_of(db()))).empty());
  EXPECT_EQ(blob_text("mb:mb-own"), std::nullopt);
  // Opening by the contact id alone, as an existing chat is opened, asks nothing of mailboxes.
  EXPECT_EQ(open_chat(*state, "mb-own", std::nullopt).value(), "mb-own");
}

TEST_F(ChatList, ARequestGivingAKnownContactsMailboxNamesThatContact) {
  // Boris met Anna through her request mailbox; her card gave her account mailbox.
  contact("anna", "Verified");
  blob("mb:anna", "mb-req-anna");
  blob("card_mb:anna", "mb-anna");
  thread("anna", "Verified");
  tick();
  struct Case {
    std::string request, trust, mailbox, named;
  };
  const Case cases[] = {
      {"inbox-restored", "PendingInbound", " mb-anna\n", "anna"},
      {"inbox-stranger", "PendingInbound", "mb-stranger", ""},
      {"inbox-request-box", "PendingInbound", "mb-req-anna", "anna"},
      {"inbox-silent", "PendingInbound", "", ""},
      // Accepted, blocked: no longer a request, so nothing to warn about.
      {"inbox-accepted", "Unverified", "mb-req-anna", ""},
      {"inbox-blocked", "Blocked", "mb-req-anna", ""},
  };
  for (const Case& c : cases) {
    contact(c.request, c.trust);
    thread(c.request, c.trust);
    if (!c.mailbox.empty()) blob("mb:" + c.request, c.mailbox);
  }
  for (const Case& c : cases) EXPECT_EQ(row(c.request).names_contact, c.named) << c.request;
  EXPECT_EQ(row("anna").names_contact, "");
}

TEST_F(ChatList, OpenChatKeepsTheContactsTrust) {
  contact("alice", "Verified");
  contact("bob", "IdentityChanged");
  thread("alice", "Verified");
  thread("bob", "IdentityChanged");
  thread("zed");
  tick();
  EXPECT_EQ(open_chat(*state, "alice", std::nullopt).value(), "alice");
  tick();
  EXPECT_EQ(open_chat(*state, "bob", std::nullopt).value(), "bob");
  tick();
  EXPECT_EQ(open_chat(*state, "newcomer", std::nullopt).value(), "newcomer");

  const auto listed = rows();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].chat_id, "newcomer");  // reopened and new chats move to the top
  EXPECT_EQ(listed[0].trust_state, "Unverified");
  EXPECT_EQ(listed[1].chat_id, "bob");
  EXPECT_EQ(listed[1].trust_state, "IdentityChanged");
  EXPECT_EQ(listed[2].chat_id, "alice");
  EXPECT_EQ(listed[2].trust_state, "Verified");
}

}  // namespace
}  // namespace app_lib
