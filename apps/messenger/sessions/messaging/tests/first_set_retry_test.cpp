// The first-set retry record on a real profile database: its JSON in declared order, what reads
// as absent, the jittered schedule, the raising of the first message's row, and the ends by
// inbound traffic and by forgetting the pair roots.
#include "messenger_app/messaging/first_set_retry.h"

#include <gtest/gtest.h>

#include "filled_root.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/mailbox_pair.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::messaging;
using namespace messenger_app::testing;
namespace mp = messenger_registration::mailbox_pair;

// Replaces the random source with a constant, so that due times can be worked out exactly.
RandomU64 fixed(uint64_t r) {
  return [r] { return r; };
}

// What arm() stores with its default arguments. A random value of 0 gives the shortest first
// delay, 108 s, hence 1000 + 108 = 1108; the envelope bytes 1, 2, 3 become "AQID" and 0xff becomes
// "/w==" in base64.
constexpr std::string_view kArmedJson =
    R"({"v":1,"created_unix":1000,"attempts":0,"next_due_unix":1108,"mailbox":"mb-first",)"
    R"("chat_id":"chat-bob","first_id":"m-1","root":")"
    "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"
    R"(","created_height":30000,"envs":[{"id":"m-1","sealed":"AQID"},)"
    R"({"id":"root-1","sealed":"/w=="}]})";

class FirstSetRetries : public ::testing::Test {
 protected:
  FirstSetRetries() : db_(scratch_db(dir_)) {}

  // Arming again replaces the record already stored for bob, which the loops below rely on to
  // start each pass afresh.
  void arm(uint64_t now = 1'000, uint64_t r = 0, uint64_t height = 30'000) {
    const FirstSetEnvelope envs[] = {{"m-1", {1, 2, 3}}, {"root-1", {0xff}}};
    first_set_retry_arm(db_, "bob", "chat-bob", "mb-first", "m-1", root_of(0x0a), height, envs, now,
                        fixed(r));
  }
  // Reads the raw blob, so it also sees a record that the loader rejects; armed() does not. An
  // empty blob would give "" and not nullopt.
  std::optional<std::string> stored_text() {
    auto value = messenger_store::get_blob(db_, first_set_retry_key("bob"));
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  bool armed() { return load_first_set_retry(db_, "bob").has_value(); }
  void put_text(std::string_view text) {
    put(db_, first_set_retry_key("bob"), base::as_bytes(text));
  }

  // Has to be declared before db_: members are built in this order and destroyed in reverse, so
  // the directory exists before the database opens and outlives it.
  TempDir dir_;
  messenger_store::EncryptedDb db_;
};

TEST_F(FirstSetRetries, ArmingWritesTheRecordInDeclaredOrder) {
  // Without envelopes there is nothing to send again, so no record is written.
  first_set_retry_arm(db_, "bob", "chat-bob", "mb-first", "m-1", root_of(0x0a), 30'000, {}, 1'000);
  EXPECT_FALSE(stored_text());

  arm();
  EXPECT_EQ(stored_text(), kArmedJson);
  FirstSetRetry loaded = *load_first_set_retry(db_, "bob");
  EXPECT_EQ(loaded.envs.size(), 2u);
  EXPECT_EQ(loaded.envs[1].sealed, "/w==");
  // Comparing to a bool first means a failure prints true or false and not the root.
  EXPECT_EQ(*first_set_retry_root(loaded) == root_of(0x0a), true);

  // Due 108 to 132 s after arming, whatever the random value.
  for (uint64_t r : {0ull, 20ull, 21ull, 41ull, ~0ull}) {
    // Only the remainder by 21 matters: 21 acts like 0 and gives 1108, 41 acts like 20 and gives
    // 1132.
    arm(1'000, r);
    const uint64_t due = load_first_set_retry(db_, "bob")->next_due_unix;
    EXPECT_GE(due, 1'108u) << r;
    EXPECT_LE(due, 1'132u) << r;
  }
  arm(1'000, 20);
  EXPECT_EQ(load_first_set_retry(db_, "bob")->next_due_unix, 1'132u);
}

TEST_F(FirstSetRetries, UnreadableRecordsAreAbsent) {
  std::string text(kArmedJson);
  struct Case {
    std::string_view name;
    std::string value;
    bool readable;
  };
  // Cuts from the comma before the member up to the comma after its value, so the JSON stays
  // valid: 1000,"attempts":0,"next becomes 1000,"next. It works only for a member that has others
  // on both sides.
  auto without = [&](std::string_view member) {
    std::string out = text;
    const size_t at = out.find(member);
    const size_t end = out.find(",\"", at);
    out.erase(at - 1, end - at + 1);
    return out;
  };
  std::string v2 = text;
  v2.replace(v2.find("\"v\":1"), 5, "\"v\":2");
  std::string extra = text;
  // Goes in right after the opening brace and brings its own comma. Unknown members are ignored,
  // while a different version makes the record unreadable.
  extra.insert(1, R"("later":[1,2],)");
  const Case cases[] = {
      {"as armed", text, true},
      {"an unknown member", extra, true},
      {"version 2", v2, false},
      {"no attempts", without("\"attempts\""), false},
      {"no chat id", without("\"chat_id\""), false},
      {"empty", "", false},
      {"not JSON", "{\"v\":1,", false},
  };
  for (const Case& c : cases) {
    put_text(c.value);
    EXPECT_EQ(armed(), c.readable) << c.name;
  }
}

// The bounds are 90 and 110 percent of the base delay: 120 s gives 108 and 132. The delay stops
// growing by attempt 6, as 6 and 11 share the same bounds.
TEST(FirstSetSchedule, DelaysPerAttempt) {
  struct Case {
    uint32_t attempts;
    uint64_t low;   // r mod 21 = 0
    uint64_t high;  // r mod 21 = 20
  };
  const Case cases[] = {
      {0, 108, 132},       {1, 540, 660},       {2, 3'240, 3'960},     {3, 12'960, 15'840},
      {4, 38'880, 47'520}, {5, 77'760, 95'040}, {6, 155'520, 190'080}, {11, 155'520, 190'080},
  };
  for (const Case& c : cases) {
    const uint64_t base = first_set_resend_base_delay(c.attempts);
    // A non-zero multiple of 21, which shows that the remainder counts and not the size of the
    // random value.
    EXPECT_EQ(jittered_delay(base, 21 * 7), c.low) << c.attempts;
    EXPECT_EQ(jittered_delay(base, 20), c.high) << c.attempts;
  }
}

// The status only moves up: "Acked" and "Fetched" stay even if a lower one is asked for. The
// target must be Degraded or AcceptedByRelay; lifting to Failed or Acked changes nothing.
TEST_F(FirstSetRetries, LiftingRaisesOnlyTheFirstOutgoingRow) {
  ASSERT_TRUE(messenger_store::put_chat_thread(db_, "chat-bob", "bob", "Unverified"));
  struct Case {
    std::string_view current;
    ChatStatus lift;
    std::string_view after;
  };
  const Case cases[] = {
      {"Failed", ChatStatus::Degraded, "Degraded"},
      {"Sending", ChatStatus::AcceptedByRelay, "AcceptedByRelay"},
      {"WaitingForNetwork", ChatStatus::Degraded, "Degraded"},
      {"LocalDraft", ChatStatus::Degraded, "Degraded"},
      {"Degraded", ChatStatus::AcceptedByRelay, "AcceptedByRelay"},
      {"Degraded", ChatStatus::Degraded, "Degraded"},
      {"AcceptedByRelay", ChatStatus::Degraded, "AcceptedByRelay"},
      {"Acked", ChatStatus::AcceptedByRelay, "Acked"},
      {"Fetched", ChatStatus::AcceptedByRelay, "Fetched"},
      {"Failed", ChatStatus::Failed, "Failed"},
      {"Failed", ChatStatus::Acked, "Failed"},
  };
  for (const Case& c : cases) {
    // Writing the same message id again resets the one row to the case's starting status.
    ASSERT_TRUE(messenger_store::put_chat_message(db_, {.message_id = "m-1",
                                                        .chat_id = "chat-bob",
                                                        .direction = "out",
                                                        .status = c.current,
                                                        .body = base::Bytes{1}}));
    first_set_retry_lift_status(db_, "chat-bob", "m-1", c.lift);
    auto rows = MUST(messenger_store::list_chat_messages(db_, "chat-bob"));
    EXPECT_EQ(rows.at(0).status, c.after) << c.current << " lifted to " << name(c.lift);
  }
  // An incoming row of that id is never touched.
  ASSERT_TRUE(messenger_store::put_chat_message(db_, {.message_id = "m-in",
                                                      .chat_id = "chat-bob",
                                                      .direction = "in",
                                                      .status = "Failed",
                                                      .body = base::Bytes{1}}));
  first_set_retry_lift_status(db_, "chat-bob", "m-in", ChatStatus::AcceptedByRelay);
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(db_, "chat-bob")).at(1).status, "Failed");
}

// The range runs from one epoch before the arming epoch to three after it. Height 30000 lies in
// epoch 2, so 1 to 5 end the retry and 0 and 6 do not; height 5000 lies in epoch 0, so the range
// is 0 to 3.
TEST_F(FirstSetRetries, HeardInAPairMailboxOfTheRootUpToThreeEpochsOn) {
  const mp::PairKey key = mp::pair_key(root_of(0x0a).view());
  struct Case {
    uint64_t height;  // when armed
    uint64_t epoch;   // of the mailbox heard in
    bool ends;
  };
  const Case cases[] = {
      {30'000, 2, true},  {30'000, 1, true}, {30'000, 5, true}, {30'000, 6, false},
      {30'000, 0, false}, {5'000, 0, true},  {5'000, 3, true},  {5'000, 4, false},
  };
  for (const Case& c : cases) {
    // Arms anew for each case, since hearing in a matching mailbox removes the record.
    arm(1'000, 0, c.height);
    first_set_retry_heard_in(db_, "bob", mp::pair_mailbox(key, c.epoch));
    EXPECT_EQ(armed(), !c.ends) << c.height << " heard in epoch " << c.epoch;
  }
  arm();
  // Neither a mailbox derived from another root nor the first mailbox named in the record itself
  // ends the retry.
  first_set_retry_heard_in(db_, "bob", mp::pair_mailbox(mp::pair_key(root_of(0x0b).view()), 2));
  first_set_retry_heard_in(db_, "bob", "mb-first");
  EXPECT_TRUE(armed());
}

TEST_F(FirstSetRetries, ReceiptsAndSettledRoots) {
  // A receipt for one of the record's own envelopes keeps the retry going; one for another message
  // ends it.
  for (std::string_view id : {"m-1", "root-1"}) {
    arm();
    first_set_retry_receipt_for(db_, "bob", id);
    EXPECT_TRUE(armed()) << id;
  }
  first_set_retry_receipt_for(db_, "bob", "m-2");
  EXPECT_FALSE(armed());

  // The announced root still stored: kept; another root now: ended.
  put(db_, pair_root_key("bob"), root_of(0x0a).view());
  arm();
  first_set_retry_settle_root(db_, "bob");
  EXPECT_TRUE(armed());
  put(db_, pair_root_key("bob"), root_of(0x0b).view());
  first_set_retry_settle_root(db_, "bob");
  EXPECT_FALSE(armed());

  // An undecodable root ends only once the contact has a root.
  std::string text(kArmedJson);
  // Spoils the first two hex digits of the root but keeps its length, so the record still loads
  // and only the root fails to decode.
  text.replace(text.find("0a0a"), 2, "zz");
  // An empty blob counts as having no root, which is the state that forgetting leaves behind.
  put(db_, pair_root_key("bob"), {});
  put_text(text);
  first_set_retry_settle_root(db_, "bob");
  EXPECT_TRUE(armed());
  put(db_, pair_root_key("bob"), root_of(0x0a).view());
  first_set_retry_settle_root(db_, "bob");
  EXPECT_FALSE(armed());
}

TEST_F(FirstSetRetries, ForgettingThePairRootsEndsTheRetry) {
  put(db_, pair_root_key("bob"), root_of(1).view());
  put(db_, pair_root_loser_key("bob"), root_of(2).view());
  put(db_, pair_root_loser_until_key("bob"), base::Bytes(8, 0));
  arm();
  forget_pair_root(db_, "bob");
  for (const std::string& key :
       {pair_root_key("bob"), pair_root_loser_key("bob"), pair_root_loser_until_key("bob")}) {
    // The pair root entries are emptied but still exist, whereas the retry record below is removed
    // altogether.
    EXPECT_EQ(messenger_store::get_blob(db_, key), base::Bytes{}) << key;
  }
  EXPECT_FALSE(stored_text());
  // An unreadable record goes too.
  put_text("{\"v\":1");
  // The record is removed without having to be readable first; otherwise a damaged one would stay
  // behind.
  forget_pair_root(db_, "bob");
  EXPECT_FALSE(stored_text());
}

}  // namespace
