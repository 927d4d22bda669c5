// The core's worker on a real profile, started by the core's session: the worker's arms answer
// what a family posts with its handle, a wipe goes through the worker, dropping the handle stops
// the worker, and a profile whose store does not open under the key starts none.
#include <gtest/gtest.h>

#include <thread>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"

namespace messenger_app::face {
namespace {

struct WorkerProfile {
  messenger_app::testing::TempDir dir;
  base::Secret<32> database_key = messenger_app::testing::test_key(1);
  base::Secret<32> history_key = messenger_app::testing::test_key(2);
  std::shared_ptr<MailboxRefreshBudget> budget = MailboxRefreshBudget::create();

  std::unique_ptr<Worker> start() {
    messenger_app::testing::make_profile_database(dir.path(), database_key);
    return core_session().start_worker(WorkerStart{
        .profile_dir = dir.path(),
        .database_key = database_key,
        .history_key = history_key,
        .refresh = MailboxRefresh::join(budget, {}),
        .network_activity = NetworkActivity(),
        .transport_policy = {},
        .fetch_cycle = std::nullopt,
    });
  }
};

std::optional<Event> next_event(Worker& worker) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = worker.try_recv()) return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

TEST(CoreWorker, RunsTheRealWorkerOfTheProfile) {
  WorkerProfile profile;
  auto worker = profile.start();
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->profile_dir(), profile.dir.path());
  // No relay serves this profile: the publication fails and says so under its mailbox.
  core_session().texts().publish(*worker, RelayTarget{"http://127.0.0.1:9", {}}, "mb-own");
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  const auto* published = std::get_if<events::PublishResult>(&event->kind);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->tag, "mb-own");
  EXPECT_FALSE(published->ok);

  EXPECT_TRUE(worker->wipe_handle()(WipeChoice{.messages = true}));
  auto stop = worker->stop_flag();
  EXPECT_FALSE(stop->stop_raised());
  worker.reset();
  EXPECT_TRUE(stop->stop_raised());
}

// A text is one call to the core's texts: with the chat's mailbox known it is journalled and its
// row stored before the call returns; without one it is refused with the family's own error, and
// its row says "Failed".
TEST(CoreWorker, ATextIsOneCallThatTheRealWorkerTakes) {
  WorkerProfile profile;
  auto worker = profile.start();
  ASSERT_TRUE(worker);
  Profile opened = profile_over(MUST(messenger_store::EncryptedDb::open(
      profile.dir.path() / "messenger.db", profile.database_key)));
  messenger_store::EncryptedDb& db = store_of(opened);
  messenger_app::testing::put_text(db, "mb:alice", "mb-alice");
  const RelayTarget relay{"http://127.0.0.1:9", {}};
  Texts& texts = core_session().texts();

  ASSERT_TRUE(texts.send(opened, *worker, relay, "alice", "hi").has_value());
  auto sent = MUST(messenger_store::list_chat_messages(db, "alice"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].direction, "out");
  // No relay takes it here, so whatever the worker has done with it meanwhile, it stays journalled.
  EXPECT_EQ(MUST(messenger_store::accepted_sends(db)).size(), 1u);

  auto refused = texts.send(opened, *worker, relay, "bob", "hi");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Error{TextsError::NoRecipientMailbox, ""}));
  auto failed = MUST(messenger_store::list_chat_messages(db, "bob"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, "Failed");
}

TEST(CoreWorker, AProfileThatDoesNotOpenStartsNoWorker) {
  WorkerProfile profile;
  ASSERT_TRUE(profile.start());  // creates the database under the first key
  profile.database_key = messenger_app::testing::test_key(9);
  EXPECT_EQ(profile.start(), nullptr);
}

}  // namespace
}  // namespace messenger_app::face
