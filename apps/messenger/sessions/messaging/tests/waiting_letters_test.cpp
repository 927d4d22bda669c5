// Waiting letters over a real profile database: parking unique by message id up to 64 per
// contact, removal, and the read side (a reason only while the message's reason entry and its
// contact's letter list agree, or the code a message failed with; three batch reads).
#include "messenger_app/messaging/waiting_letters.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "messenger_app/messaging/send_failure.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using testing::put;

// Everything but the message id is fixed, so two letters with the same id compare equal and a
// changed field shows up in a list comparison.
WaitingLetter letter(std::string id) {
  return {.relay_base = "https://relay.test", .contact_mailbox = "mb", .sender_id = "me",
          .chat_id = "chat", .message_id = std::move(id)};
}

// Writes the list entry directly instead of through letter_wait_push, so no reason entry comes
// with it and a test can make the two disagree.
void put_list(messenger_store::EncryptedDb& db, std::string_view contact,
              const std::vector<WaitingLetter>& letters) {
  put(db, letter_wait_key(contact), base::as_bytes(wire_json::to_json(letters)));
}

TEST(OutgoingReasons, BothEntriesMustAgree) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
  // Both ids are in alice's list and have reasons naming alice, so these two alone satisfy the
  // agreement.
  put_list(db, "alice", {letter("m1"), letter("m2")});
  put_list(db, "bob", {letter("other")});
  put(db, letter_wait_key("carol"), base::as_bytes("not json"));
  put(db, out_reason_key("m1"), base::as_bytes("alice"));
  put(db, out_reason_key("m2"), base::as_bytes("alice"));
  put(db, out_reason_key("m3"), base::as_bytes(""));        // the letter left
  put(db, out_reason_key("m4"), base::as_bytes("bob"));     // bob's list names another
  put(db, out_reason_key("m5"), base::as_bytes("carol"));   // unparsable list
  put(db, out_reason_key("m6"), base::as_bytes("dave"));    // no list
  put(db, out_reason_key("m7"), base::Bytes{0xff, 0xfe});   // not UTF-8

  // A message that ended not sent says why, in the code it failed with.
  MUST(record_send_failure(db, "f1", "relay-unreachable"));
  MUST(record_send_failure(db, "f2", "contact-not-trusted"));
  MUST(record_send_failure(db, "f3", "relay-unreachable"));
  // A cleared failure must read like one that was never recorded, so f3 is missing from the
  // expected map.
  MUST(clear_send_failure(db, "f3"));
  put(db, send_failure_key("f4"), base::Bytes{0xff});

  // m1 is asked for twice but yields one map entry, and m8 has no entry of either kind.
  const std::vector<std::string> ids = {"m1", "m1", "m2", "m3", "m4", "m5", "m6",
                                        "m7", "m8", "f1", "f2", "f3", "f4"};
  // Comparing the whole map also proves that m3 to m8, f3 and f4 give no reason at all.
  EXPECT_EQ(outgoing_reasons(db, ids),
            (std::map<std::string, std::string>{{"m1", "waiting-for-peer-key"},
                                                {"m2", "waiting-for-peer-key"},
                                                {"f1", "relay-unreachable"},
                                                {"f2", "contact-not-trusted"}}));
  EXPECT_TRUE(outgoing_reasons(db, {}).empty());
}

// Keeps the list's order, so comparing the result checks order as well as content.
std::vector<std::string> parked_ids(messenger_store::EncryptedDb& db, std::string_view contact) {
  std::vector<std::string> ids;
  for (const auto& parked : letter_wait_list(db, contact)) ids.push_back(parked.message_id);
  return ids;
}

// Keeps a missing entry (nullopt) apart from one that is present but empty (""), a difference the
// tests of a full list and of removal depend on.
std::optional<std::string> text_of(messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = MUST(messenger_store::read_blob(db, key));
  if (!value) return std::nullopt;
  return std::string(base::as_text(*value));
}

TEST(WaitingLetters, ParkedOncePerMessageAndAtMostSixtyFour) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
  EXPECT_EQ(MUST(letter_wait_push(db, "bob", letter("m1"))), true);
  WaitingLetter again = letter("m1");
  again.chat_id = "another chat";
  // The second push reports success but changes nothing: the list still holds the first letter,
  // with chat id "chat" and not "another chat".
  EXPECT_EQ(MUST(letter_wait_push(db, "bob", again)), true);
  EXPECT_EQ(letter_wait_list(db, "bob"), std::vector<WaitingLetter>{letter("m1")});
  EXPECT_EQ(text_of(db, out_reason_key("m1")), "bob");

  // m1 is parked already, so m2 to m64 bring the list to exactly 64.
  for (int i = 2; i <= 64; ++i)
    ASSERT_EQ(MUST(letter_wait_push(db, "bob", letter("m" + std::to_string(i)))), true) << i;
  const auto full = letter_wait_list(db, "bob");
  ASSERT_EQ(full.size(), kLettersPerContact);
  // A refused push must leave no trace: the list stays equal to the copy taken before, and m65
  // gets no reason entry.
  EXPECT_EQ(MUST(letter_wait_push(db, "bob", letter("m65"))), false);
  EXPECT_EQ(letter_wait_list(db, "bob"), full);
  EXPECT_EQ(text_of(db, out_reason_key("m65")), std::nullopt) << "nothing written";
  // The list is full, yet this succeeds, because an id already parked needs no new place.
  EXPECT_EQ(MUST(letter_wait_push(db, "bob", letter("m10"))), true) << "already parked";
  EXPECT_TRUE(letter_wait_list(db, "carol").empty()) << "lists are per contact";
}

TEST(WaitingLetters, RemovingTheLastLeavesAnEmptyListAndAnEmptyReason) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
  MUST(letter_wait_push(db, "bob", letter("m1")));
  MUST(letter_wait_push(db, "bob", letter("m2")));
  letter_wait_remove(db, "bob", "m1");
  EXPECT_EQ(parked_ids(db, "bob"), std::vector<std::string>{"m2"});
  letter_wait_remove(db, "bob", "m2");
  // Both entries remain after the last removal, as "[]" and as an empty text. An empty reason
  // counts as none, so m2 is no longer reported as waiting.
  EXPECT_EQ(text_of(db, letter_wait_key("bob")), "[]");
  EXPECT_EQ(text_of(db, out_reason_key("m2")), "");
  const std::vector<std::string> ids = {"m2"};
  EXPECT_TRUE(outgoing_reasons(db, ids).empty());
}

TEST(WaitingLetters, AnUnparsableListReadsEmptyAndTheNextPushReplacesIt) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
  put(db, letter_wait_key("bob"), base::as_bytes("{not a list"));
  EXPECT_TRUE(letter_wait_list(db, "bob").empty());
  // The push starts from the empty list that the read gave, so the broken text does not block new
  // letters.
  EXPECT_EQ(MUST(letter_wait_push(db, "bob", letter("m1"))), true);
  EXPECT_EQ(parked_ids(db, "bob"), std::vector<std::string>{"m1"});
}

// Counts the SELECT statements the connection prepares.
int count_selects(void* count, int action, const char*, const char*, const char*, const char*) {
  // SQLite calls this while it compiles a statement, so a subquery would count too. Returning
  // SQLITE_OK allows the action, so counting does not change what the connection may do.
  if (action == SQLITE_SELECT) ++*static_cast<int*>(count);
  return SQLITE_OK;
}

TEST(OutgoingReasons, AHundredIdsTakeThreeReads) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back("m" + std::to_string(i));
    // Spread over 7 contacts, 100 letters make 15 each for contact-0 and contact-1 and 14 for the
    // others, well under the limit of 64.
    MUST(letter_wait_push(db, "contact-" + std::to_string(i % 7), letter(ids.back())));
  }
  int selects = 0;
  // Set after the pushes so that their own reads are not counted, and removed again right after
  // the call because it holds the address of a local variable.
  sqlite3_set_authorizer(db.connection().handle(), count_selects, &selects);
  const auto reasons = outgoing_reasons(db, ids);
  sqlite3_set_authorizer(db.connection().handle(), nullptr, nullptr);
  EXPECT_EQ(reasons.size(), 100u);
  // The count must not grow with the number of ids or contacts.
  EXPECT_EQ(selects, 3);
}

// Stored lists hold this same JSON, so a renamed or reordered field fails here.
TEST(OutgoingReasons, WaitingLetterJsonKeepsItsKeyOrder) {
  EXPECT_EQ(wire_json::to_json(letter("m1")),
            R"({"relay_base":"https://relay.test","contact_mailbox":"mb","sender_id":"me",)"
            R"("chat_id":"chat","message_id":"m1"})");
}

}  // namespace
}  // namespace messenger_app::messaging
