// Deleting messages over a real profile: a message through the profile's worker, a chat's
// time-to-live as it is stored and read back, and the purge of expired messages with the present
// time given by the test.
#include "app_lib/conversations/message_deletion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "conversation_profile.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/failing_reads.h"
#include "send_fixture.h"

namespace app_lib {
namespace {

class MessageDeletion : public testing::ConversationProfile {
 protected:
  std::vector<std::string> ids(std::string_view chat_id) {
    std::vector<std::string> out;
    for (const auto& row : MUST(messenger_store::list_chat_messages(store_of(db()), chat_id)))
      out.push_back(row.message_id);
    return out;
  }
};

// The worker decides a message's fate (its own tests show how); the command hands it the id
// and answers what it did, and needs it.
class DeleteThroughTheWorker : public testing::SendFixture {};

TEST_F(DeleteThroughTheWorker, TheCommandAnswersWhatTheWorkerDid) {
  using Deletion = messenger_app::face::Deletion;
  using messenger_app::face::Error;
  using messenger_app::face::TextsError;
  const std::pair<base::Result<Deletion, Error>, std::string> answers[] = {
      {Deletion::NeverSent, "never-sent"},
      {Deletion::ThisDeviceOnly, "this-device"},
      {Deletion::NotStored, "nothing"},
      {base::fail(Error{TextsError::Refused, "send-in-flight"}), "refused send-in-flight"},
  };
  for (const auto& [answer, shown] : answers) {
    services.workers.deletion = answer;
    auto deleted = delete_message(state->session(), state->open_identity(), "m1");
    EXPECT_EQ(deleted ? deleted->value_or("nothing") : "refused " + deleted.error(), shown);
  }
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "delete m1"), 4);
  lock_session();
  auto locked = delete_message(state->session(), state->open_identity(), "m1");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "locked");
}

TEST_F(MessageDeletion, TimeToLiveAsStoredAndReadBack) {
  thread("anna");
  contact("carol", "Unverified");  // a contact without a chat thread yet
  struct Case {
    std::string chat_id;
    int64_t seconds;
    int64_t read_back;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"anna", 3600, 3600, "3600"},
      {"anna", -5, -5, "-5"},
      {"anna", 0, 0, "0"},
      {"anna", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
       "-9223372036854775808"},
      {"carol", 60, 60, "60"},
      {"nobody", 3600, 0, std::nullopt},  // neither chat nor contact: nothing stored
  };
  EXPECT_EQ(get_thread_ttl(*state, "anna"), 0);  // never set
  for (const Case& c : cases) {
    auto set = set_thread_ttl(app, c.chat_id, c.seconds);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(get_thread_ttl(*state, c.chat_id), c.read_back) << c.chat_id << " " << c.seconds;
    EXPECT_EQ(blob_text("ttl:" + c.chat_id), c.stored) << c.chat_id << " " << c.seconds;
  }
  blob("ttl:anna", "12 s");
  EXPECT_EQ(get_thread_ttl(*state, "anna"), 0);  // unreadable: none
}

TEST_F(MessageDeletion, AFailedStoreStepStoresNothing) {
  thread("anna");
  {
    messenger_app::testing::FailingReads failing(store_of(db()));
    auto set = set_thread_ttl_in(backend(), "anna", 60);
    ASSERT_FALSE(set);
    EXPECT_FALSE(set.error().empty());
  }
  EXPECT_EQ(blob_text("ttl:anna"), std::nullopt);
}

TEST_F(MessageDeletion, PurgeExpiredWithTheTimeGiven) {
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::string ttl;  // the stored blob
    int64_t now_after_recent;  // the present time, from the first recent write
    uint64_t far_future = 0;   // when set, the present time instead
    uint64_t purged;
  };
  const Case cases[] = {
      {"60", 60'000, 0, 4},           // the four settled old rows, none of the recent ones
      {"+60", 60'000, 0, 4},          // a sign is allowed
      {"3600", 60'000, 0, 0},         // nothing is an hour old
      {"0", 0, kNever, 0},            // off
      {"-5", 0, kNever, 0},           // negative: off
      {"sixty", 0, kNever, 0},        // unreadable: none
      {"4611686018427387904", 0, kNever, 0},  // 2^62 s: no message is that old, nothing wraps
      {"60", 0, kNever, 6},           // a clock beyond the signed range reads as its largest
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string chat = "chat-" + std::to_string(n++);
    thread(chat);
    thread("bystander");
    blob("ttl:" + chat, c.ttl);
    blob("ttl:bystander", c.ttl);
    int k = 0;
    for (const char* status :
         {"Acked", "Fetched", "AcceptedByRelay", "Expired", "Sending", "Degraded", "Failed"}) {
      message(chat, chat + "-old-" + std::to_string(k), "in", "old", status);
      message("bystander", chat + "-by-" + std::to_string(k++), "in", "old", status);
    }
    tick();
    const int64_t recent = int64_t(base::unix_millis());
    message(chat, chat + "-new-acked", "in", "new", "Acked");
    message(chat, chat + "-new-fetched", "out", "new", "Fetched");
    const size_t before = ids(chat).size();
    const size_t bystanders = ids("bystander").size();

    const uint64_t now = c.far_future ? c.far_future : uint64_t(recent + c.now_after_recent);
    auto purged = purge_expired_at(backend(), chat, now);
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_EQ(*purged, c.purged) << c.ttl << " at " << now;
    EXPECT_EQ(ids(chat).size(), before - c.purged) << c.ttl;
    EXPECT_EQ(ids("bystander").size(), bystanders) << c.ttl;
    for (const char* kept : {"-old-4", "-old-5", "-old-6"})  // Sending, Degraded, Failed
      EXPECT_TRUE(MUST(messenger_store::chat_message_exists(store_of(db()), chat + kept))) << kept;
  }
  blob("ttl:chat-0", "60");
  // The wall clock: nothing is a minute old yet.
  auto by_wall_clock = purge_expired(*state, "chat-0");
  ASSERT_TRUE(by_wall_clock) << by_wall_clock.error();
  EXPECT_EQ(*by_wall_clock, 0u);
  EXPECT_EQ(ids("chat-0").size(), 5u);
}

TEST_F(MessageDeletion, ALockedProfile) {
  thread("anna");
  blob("ttl:anna", "60");
  lock_profile();
  EXPECT_EQ(get_thread_ttl(*state, "anna"), 0);
  EXPECT_EQ(delete_message(state->session(), state->open_identity(), "a1").error(), "locked");
  EXPECT_EQ(set_thread_ttl(app, "anna", 5).error(), "locked");
  EXPECT_EQ(purge_expired(*state, "anna").error(), "locked");
}

}  // namespace
}  // namespace app_lib
