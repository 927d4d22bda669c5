// The read side of waiting letters over a real profile database: a reason only while the
// message's reason entry and its contact's letter list agree.
#include "messenger_app/messaging/waiting_letters.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using testing::put;

WaitingLetter letter(std::string id) {
  return {.relay_base = "https://relay.test", .contact_mailbox = "mb", .sender_id = "me",
          .chat_id = "chat", .message_id = std::move(id)};
}

void put_list(messenger_store::EncryptedDb& db, std::string_view contact,
              const std::vector<WaitingLetter>& letters) {
  put(db, letter_wait_key(contact), base::as_bytes(wire_json::to_json(letters)));
}

TEST(OutgoingReasons, BothEntriesMustAgree) {
  testing::TempDir dir;
  auto db = testing::scratch_db(dir);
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

  const std::vector<std::string> ids = {"m1", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"};
  EXPECT_EQ(outgoing_reasons(db, ids),
            (std::map<std::string, std::string>{{"m1", "waiting-for-peer-key"},
                                                {"m2", "waiting-for-peer-key"}}));
  EXPECT_TRUE(outgoing_reasons(db, {}).empty());
}

TEST(OutgoingReasons, WaitingLetterJsonKeepsItsKeyOrder) {
  EXPECT_EQ(wire_json::to_json(letter("m1")),
            R"({"relay_base":"https://relay.test","contact_mailbox":"mb","sender_id":"me",)"
            R"("chat_id":"chat","message_id":"m1"})");
}

}  // namespace
}  // namespace messenger_app::messaging
