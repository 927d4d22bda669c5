/*
 * Runs a messaging worker with a stub body on a throwaway profile and checks what its handle does
 * on start, posting, events and shutdown. The tests go through spawn, which makes the profile
 * database and hands the body to the worker; jobs posted on the handle reach the stub, which
 * records them for comparison. Events go the opposite way, from the stub's sender to try_recv and
 * poll_events. The stub is shared with the worker's thread, hence its mutex and the waits for a
 * number of jobs.
 */
#include "messenger_app/worker/messaging_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_app/worker/job_rules.h"
#include "stub_worker.h"

namespace {

using namespace messenger_app::runtime;
using messenger_app::runtime::testing::StubWorker;
using messenger_app::testing::TempDir;
using messenger_app::testing::test_key;

RelayTarget loopback_target() { return RelayTarget{"http://127.0.0.1:9", TransportConfig::direct()}; }

class MessagingWorkerStart : public ::testing::Test {
 protected:
  std::optional<MessagingWorker> spawn(WorkerBody body) {
    messenger_app::testing::make_profile_database(dir_.path(), database_key_);
    return MessagingWorker::spawn_with_transport_policy(dir_.path(), database_key_, history_key_,
                                                        std::nullopt, {}, std::nullopt,
                                                        std::move(body));
  }

  // Each test holds its worker as a local, so the handle goes before the fixture frees this
  // directory and the stub that the body uses.
  TempDir dir_;
  base::Secret<32> database_key_ = test_key(1);
  base::Secret<32> history_key_ = test_key(2);
  StubWorker stub_;
};

TEST_F(MessagingWorkerStart, StartsNamedThreadAndShutsItDownOnce) {
  auto worker = spawn(stub_.body());
  ASSERT_TRUE(worker);
  std::shared_ptr<const CancellationFlags> stop_flag = worker->stop_flag();
  worker->sync_all(loopback_target());
  worker->accept_contact("c1");
  EXPECT_FALSE(stop_flag->stop_raised());
  worker->shutdown();
  EXPECT_TRUE(stop_flag->stop_raised());  // what background work of the identity watches

  // 6 and 8 are sync_all and accept_contact in the order they were posted; shutdown posts the last
  // tag itself. No wait is needed, because shutdown returns only after the body has ended.
  EXPECT_EQ(stub_.tags(), (std::vector<uint8_t>{6, 8, kShutdownTag}));
  {
    std::lock_guard lock(stub_.mutex);
    EXPECT_TRUE(stub_.ended);
    // Linux keeps 15 characters of a thread name, so a longer one reads back cut: "messaging-"
    // takes 10 and "worke" the other 5.
    EXPECT_EQ(stub_.thread_name, "messaging-worke");
    EXPECT_TRUE(stub_.flags->stop_raised());
    EXPECT_TRUE(stub_.flags->cancel_raised());
  }
  // A second shutdown, a post and a send after it change nothing.
  worker->shutdown();
  worker->sync_all(loopback_target());
  EXPECT_EQ(worker->send_msg("r", TransportConfig::direct(), "c1", "mb", "me", "c1", "m1", "hi"),
            kRefusedLock);
  EXPECT_EQ(stub_.tags().size(), 3u);
}

TEST_F(MessagingWorkerStart, DroppingTheHandleShutsTheWorkerDown) {
  {
    auto worker = spawn(stub_.body());
    ASSERT_TRUE(worker);
    MessagingWorker moved = std::move(*worker);
    worker.reset();  // the moved-from handle does nothing
    EXPECT_FALSE(stub_.ended);
  }
  // Leaving the block destroyed `moved`, the one handle that still owned the thread. Its
  // destructor must wait for the body, since `ended` is read here without any wait, and the two
  // handles together posted a single shutdown.
  std::lock_guard lock(stub_.mutex);
  EXPECT_TRUE(stub_.ended);
  ASSERT_EQ(stub_.jobs.size(), 1u);
  EXPECT_EQ(stub_.jobs[0].tag(), kShutdownTag);
}

// Every failed start yields no handle, and only once the thread has ended: the body marks its
// very end after a pause that the spawner would not wait for unless it joins.
TEST_F(MessagingWorkerStart, FailedStartYieldsNoHandleAfterTheThreadEnded) {
  // Only AnswersFalse sends anything on `ready`; in the other two cases the spawner has to notice
  // that no answer will come.
  enum class Ending { AnswersFalse, Throws, EndsSilently };
  for (Ending ending : {Ending::AnswersFalse, Ending::Throws, Ending::EndsSilently}) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    struct MarkAtEnd {
      std::shared_ptr<std::atomic<bool>> flag;
      // Runs as the body unwinds, also after the throw. The false answer is sent before this
      // pause, so a spawner that returned on the answer alone would find the flag still unset.
      ~MarkAtEnd() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flag->store(true);
      }
    };
    auto worker = spawn([ending, finished](WorkerStart start) {
      MarkAtEnd mark{finished};
      if (ending == Ending::AnswersFalse) start.ready.send(false);
      if (ending == Ending::Throws) throw std::runtime_error("start-up failed");
    });
    EXPECT_FALSE(worker) << int(ending);
    EXPECT_TRUE(finished->load()) << int(ending);
  }
}

TEST_F(MessagingWorkerStart, DatabaseThatDoesNotOpenStartsNoThread) {
  // The database is first made under test_key(9), while spawn opens the profile with test_key(1).
  messenger_app::testing::make_profile_database(dir_.path(), test_key(9));
  bool ran = false;
  auto worker = spawn([&ran](WorkerStart start) {
    ran = true;
    start.ready.send(true);
  });
  EXPECT_FALSE(worker);
  EXPECT_FALSE(ran);
}

TEST_F(MessagingWorkerStart, PostsThePayloadsItIsGiven) {
  auto worker = spawn(stub_.body());
  ASSERT_TRUE(worker);
  worker->sync(loopback_target(), "chat-7");
  // Each entry is split at its first colon and both halves are trimmed, so "c:d:e" gives "c" and
  // "d:e". An entry without a colon, or with nothing on one side of it, is dropped: five entries
  // leave two invitees.
  std::vector<std::string> members = {" alice : mb-a ", "no-colon", ":mb-x", "bob:", "c:d:e"};
  worker->mls_create(loopback_target(), "  Team  ", members);
  worker->mls_remove(loopback_target(), "g1", "  mb-z ");
  worker->relay_stake(TransportConfig::direct(), "testnet", {"https://g1", "https://g2"});
  // Posting does not wait for the worker, so jobs[3] may be read only once four jobs have been
  // recorded.
  stub_.wait_for_jobs(4);

  std::lock_guard lock(stub_.mutex);
  const auto& sync = std::get<jobs::Sync>(stub_.jobs[0].kind);
  EXPECT_EQ(sync.chat_id, "chat-7");
  EXPECT_EQ(sync.contact_id, "chat-7");
  EXPECT_EQ(sync.target.relay, "http://127.0.0.1:9");
  const auto& create = std::get<jobs::MlsCreate>(stub_.jobs[1].kind);
  EXPECT_EQ(create.name, "Team");
  EXPECT_EQ(create.invitees,
            (std::vector<MlsInvitee>{{"alice", "mb-a"}, {"c", "d:e"}}));
  EXPECT_EQ(std::get<jobs::MlsRemove>(stub_.jobs[2].kind).member_mailbox, "mb-z");
  const auto& stake = std::get<jobs::RelayStake>(stub_.jobs[3].kind);
  EXPECT_EQ(stake.network, "testnet");
  EXPECT_EQ(stake.gateways, (std::vector<std::string>{"https://g1", "https://g2"}));
}

// What waits for the network goes at once when the network status turns online after it was
// seen offline, and only then: a status that stays online sends nothing more.
TEST_F(MessagingWorkerStart, TheNetworkTurningOnlineResumesThePendingSends) {
  auto worker = spawn(stub_.body());
  ASSERT_TRUE(worker);
  // Only the fifth and the eighth value post a job, each being the first online after an offline.
  // The opening online posts nothing, as no offline came before it.
  for (bool online : {true, true, false, false, true, true, false, true})
    worker->network_seen(online, loopback_target());
  worker->sync(loopback_target(), "marker");  // every posting before it has been received
  stub_.wait_for_jobs(3);
  EXPECT_EQ(stub_.tags(),
            (std::vector<uint8_t>{kTagOf<jobs::ResumePendingSends>,
                                  kTagOf<jobs::ResumePendingSends>, kTagOf<jobs::Sync>}));
}

TEST_F(MessagingWorkerStart, TrustAnswersOnItsReplyChannel) {
  // Set before spawn, so that the worker's thread finds the hook in place for its first job.
  stub_.on_job = [](messenger_store::EncryptedDb&, const Job& job) {
    if (const auto* accept = std::get_if<jobs::AcceptChangedKey>(&job.kind))
      accept->reply.send(TrustReply("новый ключ контакта не принят"));
  };
  auto worker = spawn(stub_.body());
  ASSERT_TRUE(worker);
  auto reply = worker->accept_changed_key("c1").recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, TrustReply("новый ключ контакта не принят"));
  stub_.wait_for_jobs(1);
  std::lock_guard lock(stub_.mutex);
  EXPECT_EQ(std::get<jobs::AcceptChangedKey>(stub_.jobs.at(0).kind).contact_id, "c1");
}

TEST_F(MessagingWorkerStart, EventsDrainInOrderAndAfterTheWorkerHasGone) {
  auto worker = spawn(stub_.body());
  ASSERT_TRUE(worker);
  EXPECT_FALSE(worker->try_recv());
  {
    std::lock_guard lock(stub_.mutex);
    stub_.events->send(UiEvent{events::SyncCount{"all", 3}});
    stub_.events->send(UiEvent{events::SyncFailed{"c1", "boom"}});
  }
  auto first = worker->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (UiEvent{events::SyncCount{"all", 3}}));
  {
    std::lock_guard lock(stub_.mutex);
    stub_.events->send(UiEvent{events::RelayProbe{"ok", true}});
    // Two events are still queued when the sender goes. They must outlive both it and the
    // shutdown, and poll_events then hands them over in the order they were sent.
    stub_.events.reset();  // the worker's sender is gone
  }
  worker->shutdown();
  EXPECT_EQ(worker->poll_events(), (std::vector<UiEvent>{UiEvent{events::SyncFailed{"c1", "boom"}},
                                                         UiEvent{events::RelayProbe{"ok", true}}}));
  EXPECT_FALSE(worker->try_recv());
}

}  // namespace
