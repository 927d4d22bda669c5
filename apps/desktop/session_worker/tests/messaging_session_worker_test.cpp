// The program's session worker on a real profile, started by the core's session: the real
// worker's arms answer what the backend posts through the families, a wipe goes through the
// worker, and dropping it stops the worker.
#include "app_lib/session_worker/messaging_session_worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_lib/app_state.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

namespace face = messenger_app::face;

struct Profile {
  messenger_app::testing::TempDir dir;
  base::Secret<32> database_key = messenger_app::testing::test_key(1);
  base::Secret<32> history_key = messenger_app::testing::test_key(2);
  std::shared_ptr<face::MailboxRefreshBudget> budget = face::MailboxRefreshBudget::create();

  std::unique_ptr<app_lib::SessionWorker> spawn() {
    messenger_app::testing::make_profile_database(dir.path(), database_key);
    return app_lib::spawn_messaging_worker(face::core_session(), app_lib::WorkerSpawn{
        dir.path(), database_key, history_key, face::MailboxRefresh::join(budget, {}),
        face::NetworkActivity()});
  }
};

std::optional<face::Event> next_event(app_lib::SessionWorker& worker) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = worker.try_recv()) return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

TEST(MessagingSessionWorker, RunsTheRealWorkerOfTheProfile) {
  Profile profile;
  auto worker = profile.spawn();
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->profile_dir(), profile.dir.path());
  // No relay serves this profile: the publication fails and says so under its mailbox.
  worker->publish(app_lib::RelayTarget{"http://127.0.0.1:9", {}}, "mb-own");
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  const auto* published = std::get_if<face::events::PublishResult>(&event->kind);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->tag, "mb-own");
  EXPECT_FALSE(published->ok);

  EXPECT_TRUE(worker->wipe_handle()(app_lib::WipeChoice{.messages = true}));
  auto stop = worker->stop_flag();
  EXPECT_FALSE(stop->stop_raised());
  worker.reset();
  EXPECT_TRUE(stop->stop_raised());
}

TEST(MessagingSessionWorker, AProfileThatDoesNotOpenStartsNoWorker) {
  Profile profile;
  ASSERT_TRUE(profile.spawn());  // creates the database under the first key
  profile.database_key = messenger_app::testing::test_key(9);
  EXPECT_EQ(profile.spawn(), nullptr);
}

}  // namespace
