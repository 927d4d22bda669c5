/*
 * Checks how a contact's trust changes on accept, block, unblock and decline, and that what is
 * stored about it stays in step. Each test that needs stored data fills its own TrustProfile with
 * contacts, threads, messages and blobs, calls the function under test on its database and reads
 * the rows back. One trust value lives in up to three places: the contact row, the copy on the
 * contact's threads, and the blob "preblock:<contact>", which holds the trust from before a block.
 * The decline tests add attachment files and "declined_req:<chat>" markers, and also run
 * operations under failing writes or beside a second connection.
 */
#include "messenger_app/messaging/contact_trust.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "messenger_app/testing/trust_profile.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace fs = std::filesystem;

// Has to match the literal in the UPDATE that ages bob's row. A stamped row is recognised only by
// being greater than this.
constexpr int64_t kOldVerifiedAt = 1000;

enum class Op { Accept, Block, Unblock };

// One row of the table below: the starting state, the operations and the state expected after
// them. Traced for BlockBlockUnblock: the first block remembers "Verified", the second must not
// replace that with "Blocked", and the unblock then restores "Verified" and empties the blob.
struct Transition {
  const char* name;
  std::optional<std::string> from;      // the contact's trust; none: no contact row
  const char* thread_trust;             // the trust stored on its one thread
  std::optional<std::string> preblock;  // the remembered trust before the operations
  // Picks the fallback when an unblock finds no usable remembered trust. An empty blob with a sent
  // message gives "Unverified"; a remembered "Blocked" with nothing sent gives "PendingInbound".
  bool sent_a_message;                  // its thread holds an outgoing message
  // Must hold at least one operation, because the test takes back() of it.
  std::vector<Op> ops;                  // the last one runs with every write failing in turn
  std::optional<std::string> to;
  // Kept apart from the contact's own result since the two may differ: an unblock of a contact
  // that is not blocked leaves "Unverified" on the contact and "Verified" on the thread.
  const char* threads_read;
  // A missing blob and an empty one are different results. An unblock that takes effect leaves ""
  // even where no blob existed before, while accepting leaves the blob as it was.
  std::optional<std::string> preblock_after;
  // Blocking and an effective unblock stamp the row; accepting does not. Without a contact row
  // there is nothing to stamp, so the value is then not looked at.
  bool stamped;  // verified_at set to now, else kept

  // GoogleTest finds this through argument-dependent lookup and prints the row's name in failure
  // messages instead of the raw bytes of the struct.
  friend void PrintTo(const Transition& t, std::ostream* os) { *os << t.name; }
};

class TrustTransitions : public ::testing::TestWithParam<Transition> {};

Result<void> run(store::EncryptedDb& db, Op op) {
  switch (op) {
    case Op::Accept:
      return accept_contact_request(db, "bob");
    case Op::Block:
      return set_contact_blocked(db, "bob", true);
    case Op::Unblock:
      return set_contact_blocked(db, "bob", false);
  }
  // Reached only for a value outside the enumerators; it keeps the function from running off its
  // end without a result.
  return base::fail(MessagingError::Kind::Store);
}

TEST_P(TrustTransitions, MovesTrustRemembersItAndMirrorsItWhole) {
  const Transition& t = GetParam();
  TrustProfile profile;
  if (t.from) {
    profile.contact("bob", *t.from);
    // Has no WHERE clause, which is fine only while bob is the sole contact. Carol is added
    // afterwards and keeps the value she was created with.
    profile.execute("UPDATE crypto_contacts SET verified_at = 1000");
  }
  // Carol is the control: a write that forgot to filter by contact would show up in her row or her
  // thread.
  profile.contact("carol", "Verified");
  profile.thread("chat-bob", "bob", t.thread_trust);
  profile.thread("chat-carol", "carol", "Verified");
  profile.message("chat-bob", "m1", "in", "hello");
  if (t.sent_a_message) profile.message("chat-bob", "m2", "out", "hi");
  if (t.preblock) profile.blob("preblock:bob", *t.preblock);

  // Runs all but the last operation plainly. Writing i + 1 < size() instead of i < size() - 1
  // avoids wrapping the unsigned size when the list is empty.
  for (size_t i = 0; i + 1 < t.ops.size(); ++i) MUST(run(profile.db(), t.ops[i]));
  auto last = profile.all_or_nothing([&] { return run(profile.db(), t.ops.back()); });
  ASSERT_TRUE(last.has_value()) << debug(last.error());

  EXPECT_EQ(profile.trust("bob"), t.to);
  // Comparing optionals makes a missing blob fail against an expected "" and the other way round.
  EXPECT_EQ(profile.blob_text("preblock:bob"), t.preblock_after);
  auto verified_at =
      profile.integer("SELECT verified_at FROM crypto_contacts WHERE contact_id = ?1", "bob");
  if (t.from) {
    ASSERT_TRUE(verified_at.has_value());
    if (t.stamped) {
      EXPECT_GT(*verified_at, kOldVerifiedAt);
    } else {
      EXPECT_EQ(*verified_at, kOldVerifiedAt);
    }
  }
  auto threads = MUST(store::list_chat_threads(profile.db()));
  for (const store::ChatThreadRow& row : threads) {
    // Bob's threads must show the row's expected value; the one other thread is carol's and must
    // be unchanged.
    EXPECT_EQ(row.trust_state, row.contact_id == "bob" ? t.threads_read : "Verified")
        << row.chat_id;
  }
  EXPECT_EQ(profile.trust("carol"), "Verified");
}

// Means no contact row in the from and to columns and no blob in the preblock columns. An empty
// string there means a blob that exists without content.
const std::optional<std::string> kNone;

// clang-format off
const Transition kTransitions[] = {
    // name, from, thread, preblock, sent, ops, to, threads read, preblock after, stamped
    {"AcceptVerified", "Verified", "Verified", kNone, false, {Op::Accept},
     "Unverified", "Unverified", kNone, false},
    {"AcceptBlocked", "Blocked", "Blocked", "Verified", false, {Op::Accept},
     "Unverified", "Unverified", "Verified", false},
    {"AcceptPending", "PendingInbound", "PendingInbound", kNone, false, {Op::Accept},
     "Unverified", "Unverified", kNone, false},
    {"BlockVerified", "Verified", "Verified", kNone, false, {Op::Block},
     "Blocked", "Blocked", "Verified", true},
    {"BlockPending", "PendingInbound", "PendingInbound", kNone, false, {Op::Block},
     "Blocked", "Blocked", "PendingInbound", true},
    {"BlockTwiceKeepsTheFirst", "Verified", "Verified", kNone, false, {Op::Block, Op::Block},
     "Blocked", "Blocked", "Verified", true},
    {"BlockBlockUnblock", "Verified", "Verified", kNone, false,
     {Op::Block, Op::Block, Op::Unblock}, "Verified", "Verified", "", true},
    {"UnblockRestoresChangedIdentity", "Blocked", "Blocked", "IdentityChanged", false,
     {Op::Unblock}, "IdentityChanged", "IdentityChanged", "", true},
    {"UnblockEmptyAfterSending", "Blocked", "Blocked", "", true, {Op::Unblock},
     "Unverified", "Unverified", "", true},
    {"UnblockForeignNeverSent", "Blocked", "Blocked", "Blocked", false, {Op::Unblock},
     "PendingInbound", "PendingInbound", "", true},
    {"UnblockNotUtf8", "Blocked", "Blocked", "Verified\xff", true, {Op::Unblock},
     "Unverified", "Unverified", "", true},
    {"UnblockNotBlockedWritesNothing", "Unverified", "Verified", "Verified", false,
     {Op::Unblock}, "Unverified", "Verified", "Verified", false},
    {"UnblockThreadWithoutContact", kNone, "Blocked", kNone, false, {Op::Unblock},
     kNone, "PendingInbound", "", false},
    {"BlockWithoutContact", kNone, "Unverified", kNone, false, {Op::Block},
     kNone, "Blocked", kNone, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(ContactTrust, TrustTransitions, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

// The remembered trust is handed out only if it is the exact name of a state other than "Blocked".
// Wrong case or a trailing space makes it count as not remembered, so a damaged blob cannot pass
// for "Verified".
TEST(ContactTrust, RemembersTheTrustBeforeTheBlockForTheSafetyNumber) {
  TrustProfile profile;
  profile.contact("bob", "Verified");
  EXPECT_EQ(MUST(trust_before_block(profile.db(), "bob")), kNone);
  MUST(set_contact_blocked(profile.db(), "bob", true));
  EXPECT_EQ(MUST(trust_before_block(profile.db(), "bob")), "Verified");
  for (const char* stored : {"", "Blocked", "verified", "Verified "}) {
    profile.blob("preblock:bob", stored);
    EXPECT_EQ(MUST(trust_before_block(profile.db(), "bob")), kNone) << stored;
  }
}

// A known state, "Blocked" included, survives a new session; otherwise starting one would lift a
// block. Anything unrecognised, empty or absent becomes "Unverified", never a stronger state.
TEST(ContactTrust, KeepsTrustOverASessionRiseAndCarriesSessionFields) {
  const std::pair<std::optional<std::string_view>, std::string_view> kept[] = {
      {"Blocked", "Blocked"},
      {"Verified", "Verified"},
      {"PendingInbound", "PendingInbound"},
      {"IdentityChanged", "IdentityChanged"},
      {"Unverified", "Unverified"},
      {"blocked", "Unverified"},
      {"", "Unverified"},
      {std::nullopt, "Unverified"}};
  for (const auto& [previous, result] : kept) {
    EXPECT_EQ(trust_kept_over_session_rise(previous), result) << previous.value_or("(none)");
  }

  TrustProfile profile;
  // With no session stored, the defaults come back rather than an error.
  EXPECT_EQ(preserved_trust(profile.db(), "bob"), (SessionTrust{"Unverified", "", false}));
  base::Bytes blob = byte_range(8);
  // A session of another device must not count: its "Blocked" and its hash are ignored, and the
  // result below is still the default.
  MUST(store::put_crypto_session(profile.db(), {.contact_id = "bob",
                                                .device_id = "other",
                                                .session_id = "s0",
                                                .session_blob = blob,
                                                .trust_state = "Blocked",
                                                .safety_number_hash = "1"}));
  EXPECT_EQ(preserved_trust(profile.db(), "bob"), (SessionTrust{"Unverified", "", false}));
  // The same contact's "primary" session is the one read, and its trust, safety number hash and
  // stale flag are all carried over.
  MUST(store::put_crypto_session(profile.db(), {.contact_id = "bob",
                                                .device_id = "primary",
                                                .session_id = "s1",
                                                .session_blob = blob,
                                                .trust_state = "Verified",
                                                .safety_number_hash = "12345",
                                                .stale_after_restore = true}));
  EXPECT_EQ(preserved_trust(profile.db(), "bob"), (SessionTrust{"Verified", "12345", true}));
}

// The return value counts the threads written, so a contact without threads gives 0 and no error.
TEST(ContactTrust, MirrorsOntoTheContactsThreadsOnlyAndMovesThemUp) {
  TrustProfile profile;
  EXPECT_EQ(MUST(mirror_contact_trust_to_threads(profile.db(), "bob", "Verified")), 0u);
  profile.thread("chat-bob-1", "bob", "Unverified");
  profile.thread("chat-bob-2", "bob", "Unverified");
  profile.thread("chat-carol", "carol", "Unverified");
  profile.execute("UPDATE chat_threads SET updated_at = 5");
  // Puts carol's thread on top before the call. Bob's two threads get a fresh time from the
  // mirroring and pass her, which is why she is found at index 2 afterwards.
  profile.execute("UPDATE chat_threads SET updated_at = 9 WHERE chat_id = 'chat-carol'");
  EXPECT_EQ(MUST(mirror_contact_trust_to_threads(profile.db(), "bob", "Verified")), 2u);
  auto threads = MUST(store::list_chat_threads(profile.db()));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[2].chat_id, "chat-carol");
  EXPECT_EQ(threads[2].trust_state, "Unverified");
  // Both of bob's threads are held to the same expectations, so their order between themselves
  // does not matter.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(threads[i].trust_state, "Verified");
    EXPECT_GT(threads[i].updated_at, 9);
  }
}

// A request whose chats name media files; another chat shares one of them.
class DeclineRequest : public ::testing::Test {
 protected:
  // Sets up one file per outcome: 'a' and 'd' are named only by the request, 'b' also by alice,
  // 'c' is named but does not exist, and 'e' exists but is named by no message.
  void SetUp() override {
    media_ = profile_.dir() / "attachments";
    fs::create_directory(media_);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test goes on.
    for (char c : {'a', 'b', 'd', 'e'}) std::ofstream(file(c)) << "sealed";
    profile_.contact("inbox-1", "PendingInbound");
    profile_.thread("chat-req", "inbox-1", "PendingInbound");
    profile_.message("chat-req", "r1", "in", body(file('a')));
    profile_.message("chat-req", "r2", "in", body(file('b')));
    profile_.message("chat-req", "r3", "in", body(file('c')));  // already missing
    profile_.message("chat-req", "r4", "in", "plain words");
    profile_.message("inbox-1", "r5", "in", body(file('d')));  // the chat named by the contact id
    profile_.blob("preblock:inbox-1", "Unverified");
    // This blob and the next three must outlive the decline; the remembered trust, the alias and
    // the marker must not.
    profile_.blob("peer_wrap:inbox-1:primary", std::string(32, 'k'));
    profile_.blob("pair_root:inbox-1", std::string(32, 'r'));
    profile_.blob("mb:inbox-1", "mailbox-of-the-sender");
    // The sender chain it gave in a group both are members of names it as its owner.
    profile_.blob("group_chain_owner:g1:slot-1", "inbox-1");
    profile_.blob("calias:inbox-1", "Stranger");
    profile_.blob("declined_req:chat-req", "1");
    profile_.contact("alice", "Verified");
    profile_.thread("chat-alice", "alice", "Verified");
    // The path sits in free text, not in the attachment form that body() builds, and must still
    // count as a use of the file.
    profile_.message("chat-alice", "a1", "out", "forwarded " + file('b').string() + " earlier");
    profile_.blob("preblock:alice", "Verified");
  }

  fs::path file(char c) const { return media_ / (std::string(64, c) + ".tavm"); }
  // Puts the path between the arrow and the closing bracket, with a display name in front that
  // differs from the real file name.
  static std::string body(const fs::path& path) {
    return "[attachment: photo.png \u2192 " + path.string() + "]";
  }
  // The conversation and what the sender was called are gone; the channel their next message
  // comes through stays, without a thread, so that the message comes in as a new request.
  void expect_request_gone() {
    // The contact row itself stays, still "PendingInbound"; only its conversation is removed.
    EXPECT_EQ(profile_.trust("inbox-1"), "PendingInbound");
    EXPECT_TRUE(MUST(store::list_chat_messages(profile_.db(), "chat-req")).empty());
    EXPECT_TRUE(MUST(store::list_chat_messages(profile_.db(), "inbox-1")).empty());
    for (const char* key : {"preblock:inbox-1", "calias:inbox-1", "declined_req:chat-req"})
      EXPECT_EQ(profile_.blob_text(key), kNone) << key;
    for (const char* key : {"peer_wrap:inbox-1:primary", "pair_root:inbox-1", "mb:inbox-1",
                            "group_chain_owner:g1:slot-1"})
      EXPECT_NE(profile_.blob_text(key), kNone) << key;
    EXPECT_EQ(profile_.trust("alice"), "Verified");
    EXPECT_EQ(MUST(store::list_chat_messages(profile_.db(), "chat-alice")).size(), 1u);
    EXPECT_EQ(profile_.blob_text("preblock:alice"), "Verified");
    auto threads = MUST(store::list_chat_threads(profile_.db()));
    // Guards the index below. ASSERT_EQ returns from this helper only, so the calling test carries
    // on after a failure here.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].chat_id, "chat-alice");
  }

  TrustProfile profile_;
  fs::path media_;
};

TEST_F(DeclineRequest, DeletesRowsKeysAndTheFilesOnlyItNames) {
  // Returns true even though the file 'c' is missing: a file that is already gone does not make
  // the decline fail.
  EXPECT_TRUE(
      MUST(decline_contact_request(profile_.db(), "inbox-1", profile_.history_key(), media_)));
  expect_request_gone();
  EXPECT_FALSE(fs::exists(file('a')));
  EXPECT_FALSE(fs::exists(file('d')));
  EXPECT_TRUE(fs::exists(file('b')));  // still named by alice's chat
  EXPECT_TRUE(fs::exists(file('e')));  // named by nobody
}

TEST_F(DeclineRequest, WithoutADirectoryDeletesNoFile) {
  // An empty directory path turns off file deletion only; the rows and blobs go just as they do
  // with one.
  EXPECT_TRUE(MUST(decline_contact_request(profile_.db(), "inbox-1", profile_.history_key(), {})));
  expect_request_gone();
  for (char c : {'a', 'b', 'd', 'e'}) EXPECT_TRUE(fs::exists(file(c))) << c;
}

// The block commits on the IPC connection while the decline waits for the write lock on the
// worker's: the decline sees the block and deletes nothing, rather than failing on a stale read.
TEST_F(DeclineRequest, ABlockCommittedMeanwhileKeepsTheRequest) {
  // A second connection to the same database file, so that the block and the decline really
  // compete for the write lock.
  store::EncryptedDb ipc = MUST(store::EncryptedDb::open(profile_.db().path(), test_key(7)));
  std::optional<std::jthread> worker;
  Result<bool> declined = false;
  // The cancel check is used as a hook into the block's own work: it starts the decline while the
  // block is under way and always returns false, so nothing is cancelled.
  MUST(ipc.cancel_operations_when([&] {
    // The check can be called many times during one operation, but the worker must start only
    // once.
    if (!worker) {
      worker.emplace([&] {
        declined =
            decline_contact_request(profile_.db(), "inbox-1", profile_.history_key(), media_);
      });
      // Gives the worker time to reach the lock before the block goes on.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
  }));
  MUST(set_contact_blocked(ipc, "inbox-1", true));
  // Destroying the jthread joins it. Only after that may declined be read, since the worker writes
  // it without a lock.
  worker.reset();
  ASSERT_TRUE(declined.has_value()) << debug(declined.error());
  // False, not an error: by the time the decline gets the lock the contact is "Blocked" and no
  // longer a request.
  EXPECT_FALSE(*declined);
  EXPECT_EQ(profile_.trust("inbox-1"), "Blocked");
  for (char c : {'a', 'b', 'd', 'e'}) EXPECT_TRUE(fs::exists(file(c))) << c;
}

// Covers a contact in another state and one that does not exist. Both give false, and the snapshot
// shows that the database was not changed.
TEST_F(DeclineRequest, RefusesAContactThatIsNoRequestAndTouchesNothing) {
  const std::string before = profile_.snapshot();
  EXPECT_FALSE(
      MUST(decline_contact_request(profile_.db(), "alice", profile_.history_key(), media_)));
  EXPECT_FALSE(
      MUST(decline_contact_request(profile_.db(), "nobody", profile_.history_key(), media_)));
  EXPECT_EQ(profile_.snapshot(), before);
  for (char c : {'a', 'b', 'd', 'e'}) EXPECT_TRUE(fs::exists(file(c))) << c;
}

// Files may go only after the database change has succeeded. If they went first, a failed write
// would leave a request whose messages name deleted files.
TEST_F(DeclineRequest, AFailedForgetTouchesNoFile) {
  auto declined = profile_.all_or_nothing([&] {
    auto result = decline_contact_request(profile_.db(), "inbox-1", profile_.history_key(), media_);
    // The lambda runs repeatedly, so the file is checked only on failed runs; the run that
    // succeeds deletes it.
    if (!result) {
      EXPECT_TRUE(fs::exists(file('a')));
    }
    return result;
  });
  EXPECT_TRUE(MUST(std::move(declined)));
  expect_request_gone();
  EXPECT_FALSE(fs::exists(file('a')));
}

// A marker hides the request if it is a whole decimal int64 no smaller than the creation time of
// the inbound message. With a message created at 500, "500" and "+500" hide it and "499" does not.
// Text that does not parse, or that overflows by one, hides nothing, so a damaged marker leaves
// the request visible.
TEST(ContactTrust, AMarkerHidesARequestUntilANewerInboundMessage) {
  TrustProfile profile;
  profile.thread("chat-req", "inbox-1", "PendingInbound");
  profile.message("chat-req", "m1", "in", "hello");
  const int64_t created =
      *profile.integer("SELECT created_at FROM chat_messages WHERE message_id = ?1", "m1");
  const std::string at = std::to_string(created);
  struct Case {
    std::string marker;
    bool hidden;
  };
  const Case cases[] = {
      {at, true},
      {"+" + at, true},
      {std::to_string(created - 1), false},
      {"-5", false},
      {"9223372036854775807", true},
      {"-9223372036854775808", false},
      {"9223372036854775808", false},
      {"", false},
      {"+", false},
      {"-", false},
      {"12a", false},
      {" 12", false},
      {"+-1", false},
      {"\xff", false},
  };
  auto row = MUST(store::list_chat_threads(profile.db())).at(0);
  EXPECT_FALSE(request_declined(profile.db(), row));  // no marker
  for (const Case& c : cases) {
    profile.blob("declined_req:chat-req", c.marker);
    EXPECT_EQ(request_declined(profile.db(), row), c.hidden) << c.marker;
  }
  // The last case left an unreadable marker behind. A hiding one is put back so that the false
  // below can come only from the changed trust.
  profile.blob("declined_req:chat-req", at);
  // Changes just the local copy, which shows that the decision uses the trust of the row passed
  // in.
  row.trust_state = "Unverified";
  EXPECT_FALSE(request_declined(profile.db(), row));
}

TEST(ContactTrust, ListsVisibleThreadsAndDeclinesHiddenRequestsAtStart) {
  TrustProfile profile;
  profile.contact("inbox-1", "PendingInbound");
  profile.thread("chat-1", "inbox-1", "PendingInbound");
  profile.message("chat-1", "m1", "in", "first");
  profile.blob("declined_req:chat-1", "9000000000000");  // after every message: hidden
  profile.contact("inbox-2", "PendingInbound");
  profile.thread("chat-2", "inbox-2", "PendingInbound");
  profile.message("chat-2", "m2", "in", "newer than the mark");
  // Older than the message, so this request stays visible, yet its marker is still cleared at
  // start.
  profile.blob("declined_req:chat-2", "5");
  // The contact is blocked while its thread still says "PendingInbound". The contact's trust wins,
  // so this is not a request and its marker does not hide it.
  profile.contact("eve", "Blocked");
  profile.thread("chat-eve", "eve", "PendingInbound");
  profile.blob("declined_req:chat-eve", "9000000000000");
  // Distinct times fix the newest-first order that the indexes below rely on: chat-1, chat-2,
  // chat-eve.
  profile.execute(
      "UPDATE chat_threads SET updated_at = CASE chat_id WHEN 'chat-1' THEN 3 "
      "WHEN 'chat-2' THEN 2 ELSE 1 END");

  auto visible = MUST(visible_chat_threads(profile.db()));
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0].chat_id, "chat-2");
  EXPECT_EQ(visible[1].chat_id, "chat-eve");
  EXPECT_EQ(visible[1].trust_state, "Blocked");
  // The contact's trust is applied to the returned rows only; the stored thread keeps its old
  // value.
  EXPECT_EQ(MUST(store::list_chat_threads(profile.db()))[2].trust_state, "PendingInbound");

  // Counts only the request that was really declined, chat-1.
  EXPECT_EQ(MUST(forget_requests_declined_by_hiding(profile.db(), profile.history_key(), {})), 1u);
  auto threads = MUST(store::list_chat_threads(profile.db()));
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].chat_id, "chat-2");
  EXPECT_EQ(threads[1].chat_id, "chat-eve");
  EXPECT_TRUE(MUST(store::list_chat_messages(profile.db(), "chat-1")).empty());
  EXPECT_EQ(profile.trust("inbox-2"), "PendingInbound");
  EXPECT_EQ(profile.trust("eve"), "Blocked");
  // The markers go for the threads that were kept as well, so a later start has nothing left to
  // act on.
  for (const char* key : {"declined_req:chat-1", "declined_req:chat-2", "declined_req:chat-eve"})
    EXPECT_EQ(profile.blob_text(key), kNone) << key;
}

TEST(ContactTrust, AFailedStartUpDeclineKeepsTheMarkers) {
  TrustProfile profile;
  profile.contact("inbox-1", "PendingInbound");
  profile.thread("chat-1", "inbox-1", "PendingInbound");
  profile.blob("declined_req:chat-1", "9000000000000");
  // Belongs to no thread, so declining requests never removes it. It disappears only in the final
  // clearing, which makes it show whether that clearing was undone or not reached when a write
  // failed.
  profile.blob("declined_req:gone", "1");
  auto result = profile.fail_each_write(
      [&] { return forget_requests_declined_by_hiding(profile.db(), profile.history_key(), {}); },
      [&](int) { EXPECT_EQ(profile.blob_text("declined_req:gone"), "1"); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(profile.blob_text("declined_req:gone"), kNone);
  EXPECT_TRUE(MUST(store::list_chat_threads(profile.db())).empty());
}

}  // namespace
