#include "messenger_app/worker/data_wipe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/wipe_handle.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "worker_harness.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
using namespace std::chrono_literals;
namespace store = messenger_store;

void put_message(store::EncryptedDb& db, const std::string& chat, const std::string& id) {
  base::Bytes body = base::to_bytes("sealed");
  ASSERT_TRUE(store::put_chat_message(db, {.message_id = id,
                                           .chat_id = chat,
                                           .direction = "in",
                                           .relay_envelope_id = std::nullopt,
                                           .status = store::kStatusFetched,
                                           .body = body}));
}

size_t messages_of(store::EncryptedDb& db, const std::string& chat) {
  return MUST(store::list_chat_messages(db, chat)).size();
}

// Which drains a wipe called, from which thread, and what the flags said at the time.
struct DrainLog {
  struct Call {
    std::string queue;
    std::string thread;
    bool cancel = false;
    uint8_t wipe_mask = 0;
  };
  std::mutex mutex;
  std::vector<Call> calls;  // guarded by mutex
  std::shared_ptr<CancellationFlags> flags;

  WipedQueueDrains drains() {
    auto log = [this](std::string queue) {
      return [this, queue](std::string_view mailbox) {
        std::lock_guard lock(mutex);
        calls.push_back({queue + ":" + std::string(mailbox), thread_name(),
                         flags && flags->cancel_raised(), flags ? flags->wipe_mask() : uint8_t(0)});
      };
    };
    return {.call_signals = log("calls"), .mls_outbox = log("mls")};
  }
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

TEST(WipeStore, RemovesTheChosenDataAndDrainsTheOwnMailboxQueues) {
  struct Case {
    WipeChoice choice;
    std::vector<std::string> drained;
    bool messages_left;
    bool marks_left;
  };
  const Case cases[] = {
      {{}, {}, true, true},
      {{.messages = true}, {"calls:mb", "mls:mb"}, false, true},
      {{.contacts = true}, {"calls:mb", "mls:mb"}, true, true},
      {{.groups = true}, {"mls:mb"}, true, true},
      {{.messages = true, .contacts = true}, {"calls:mb", "mls:mb"}, false, true},
      {{.messages = true, .contacts = true, .groups = true}, {"calls:mb", "mls:mb"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.choice.scope()));
    messenger_app::testing::TempDir dir;
    auto db = messenger_app::testing::scratch_db(dir);
    put_message(db, "c", "m1");
    ASSERT_TRUE(store::put_blob(db, "my_mailbox", base::as_bytes("mb")));
    ASSERT_TRUE(store::put_blob(db, "read:chat-x", base::as_bytes("1")));
    ASSERT_TRUE(store::put_blob(db, "ttl:chat-x", base::as_bytes("1")));
    DrainLog log;
    ASSERT_TRUE(wipe_store(db, c.choice, log.drains()));
    std::vector<std::string> drained;
    for (const auto& call : log.taken()) drained.push_back(call.queue);
    EXPECT_EQ(drained, c.drained);
    EXPECT_EQ(messages_of(db, "c") == 1, c.messages_left);
    EXPECT_EQ(store::get_blob(db, "read:chat-x").has_value(), c.marks_left);
    EXPECT_EQ(store::get_blob(db, "ttl:chat-x").has_value(), c.marks_left);
  }
}

TEST(WipeStore, WithoutAnOwnMailboxDrainsNothing) {
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  DrainLog log;
  ASSERT_TRUE(wipe_store(db, {.messages = true, .groups = true}, log.drains()));
  EXPECT_TRUE(log.taken().empty());
}

struct WipeHarness : WorkerHarness {
  // A worker whose publication job (scope 0, never cancelled) holds it until released.
  std::optional<MessagingWorker> spawn_with_drains(JobArms arms = {}) {
    {
      auto db = open_own();
      EXPECT_TRUE(store::put_blob(db, "my_mailbox", base::as_bytes("mb")));
      put_message(db, "c", "m1");
    }
    arms[kTagOf<jobs::Publish>] = [this](JobContext& ctx, Job&) {
      (void)run_race(ctx.race, [this](std::stop_token) {
        holding_.open();
        release_.wait();
        return true;
      });
    };
    auto worker =
        spawn(WorkerHooks{.arms = std::move(arms)}, {.wiped_queue_drains = log_.drains()});
    if (worker) log_.flags = worker->wipe_handle().flags;
    return worker;
  }
  bool held_in_publication(MessagingWorker& worker) {
    worker.publish(target(), "mb");
    return holding_.wait_for(5s);
  }
  // Waits (at most 5 s) until the worker has handled every wipe request.
  bool wipes_finished(const WipeHandle& handle) {
    for (int i = 0; i < 2500 && handle.flags->cancel_raised(); ++i)
      std::this_thread::sleep_for(2ms);
    return !handle.flags->cancel_raised() && handle.flags->wipe_mask() == 0;
  }
  std::set<std::string> threads_of(const std::vector<DrainLog::Call>& calls) {
    std::set<std::string> threads;
    for (const auto& call : calls) threads.insert(call.thread);
    return threads;
  }

  DrainLog log_;
};

TEST(DataWipe, AnIdleWorkerWipesAndAnswers) {
  WipeHarness h;
  auto worker = h.spawn_with_drains();
  ASSERT_TRUE(worker);
  WipeHandle handle = worker->wipe_handle();
  ASSERT_TRUE(handle.wipe_data({.messages = true}));
  EXPECT_EQ(h.threads_of(h.log_.taken()), std::set<std::string>{"messaging-worke"});
  EXPECT_FALSE(handle.flags->cancel_raised());
  EXPECT_EQ(handle.flags->wipe_mask(), 0);
  worker->shutdown();
  auto db = h.open_own();
  EXPECT_EQ(messages_of(db, "c"), 0u);
}

// The worker is busy with a job that a wipe does not cancel: after the wait the handle wipes
// on its own connection, the sealed copy of a file it took with it, and the worker, reaching
// the request later, does not wipe again.
TEST(DataWipe, ABlockedWorkerIsReplacedByTheFallbackAndTheStoreIsWipedOnce) {
  WipeHarness h;
  auto worker = h.spawn_with_drains();
  ASSERT_TRUE(worker && h.held_in_publication(*worker));
  auto staged = h.dir_.path() / "photo.jpg";
  std::ofstream(staged) << "jpeg";
  ASSERT_EQ(worker->send_file("r", TransportConfig::direct(), "c", "mb", "me", "c", "f1",
                              OutgoingFile(staged)),
            std::nullopt);
  ASSERT_TRUE(kept_file::kept(h.dir_.path() / "attachments", "f1"));
  WipeHandle handle = worker->wipe_handle();
  ASSERT_TRUE(handle.wipe_data({.messages = true}));
  EXPECT_NE(h.threads_of(h.log_.taken()).count(thread_name()), 0u);
  EXPECT_FALSE(kept_file::kept(h.dir_.path() / "attachments", "f1")) << "its sealed copy went";
  auto db = h.open_own();
  EXPECT_EQ(messages_of(db, "c"), 0u);
  put_message(db, "c", "after");
  h.release_.open();
  ASSERT_TRUE(h.wipes_finished(handle));
  EXPECT_EQ(messages_of(db, "c"), 1u);
  EXPECT_EQ(h.threads_of(h.log_.taken()), std::set<std::string>{"messaging-worke"});
}

// Two requests made while the worker is busy: handling the first must not lower `cancel` or
// clear the mask, since the second is still queued.
TEST(DataWipe, OfTwoOverlappingRequestsOnlyTheNewestEndsTheCancelling) {
  WipeHarness h;
  auto worker = h.spawn_with_drains();
  ASSERT_TRUE(worker && h.held_in_publication(*worker));
  WipeHandle handle = worker->wipe_handle();
  auto first = std::async(std::launch::async, [&] { return handle.wipe_data({.messages = true}); });
  auto second = std::async(std::launch::async, [&] { return handle.wipe_data({.groups = true}); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  (void)h.log_.taken();
  h.release_.open();
  ASSERT_TRUE(h.wipes_finished(handle));
  auto calls = h.log_.taken();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    EXPECT_EQ(call.thread, "messaging-worke");
    EXPECT_TRUE(call.cancel);
    EXPECT_EQ(call.wipe_mask, kScopeMessages | kScopeGroups);
  }
}

// A file send whose upload a contacts wipe cuts short goes with the wipe as a text in flight
// does, its row and journal entry, and the worker answers within the wait.
TEST(DataWipe, AFileSendCutShortByAContactsWipeGoesWithIt) {
  WipeHarness h;
  JobArms arms;
  arms[kTagOf<jobs::SendFile>] = [&h](JobContext& ctx, Job&) {
    auto sent = run_race(ctx.race, [&h](std::stop_token stop) {
      h.holding_.open();
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
      return true;
    });
    h.record_.add(sent ? "sent" : "cancelled");
  };
  auto worker = h.spawn_with_drains(std::move(arms));
  ASSERT_TRUE(worker);
  auto staged = h.dir_.path() / "photo.jpg";
  std::ofstream(staged) << "jpeg";
  ASSERT_EQ(worker->send_file("r", TransportConfig::direct(), "c", "mb", "me", "c", "f1",
                              OutgoingFile(staged)),
            std::nullopt);
  ASSERT_TRUE(h.holding_.wait_for(5s));
  WipeHandle handle = worker->wipe_handle();
  ASSERT_TRUE(handle.wipe_data({.contacts = true}));
  EXPECT_EQ(h.threads_of(h.log_.taken()), std::set<std::string>{"messaging-worke"});
  EXPECT_EQ(h.record_.entries(), std::vector<std::string>{"cancelled"});
  worker->shutdown();
  auto db = h.open_own();
  for (const auto& row : MUST(store::list_chat_messages(db, "c"))) EXPECT_NE(row.message_id, "f1");
  EXPECT_TRUE(MUST(store::accepted_sends(db)).empty());
  EXPECT_FALSE(kept_file::kept(h.dir_.path() / "attachments", "f1")) << "its sealed copy went too";
}

// A file send still queued when a contacts wipe arrives is dropped with its staged copy, and its
// row and journal entry go with the wipe.
TEST(DataWipe, AQueuedFileSendDroppedByAContactsWipeGoesWithIt) {
  WipeHarness h;
  auto worker = h.spawn_with_drains(h.recording_arms(false));
  ASSERT_TRUE(worker && h.held_in_publication(*worker));
  auto staged = h.dir_.path() / "photo.jpg";
  std::ofstream(staged) << "jpeg";
  ASSERT_EQ(worker->send_file("r", TransportConfig::direct(), "c", "mb", "me", "c", "f1",
                              OutgoingFile(staged)),
            std::nullopt);
  WipeHandle handle = worker->wipe_handle();
  auto wiped = std::async(std::launch::async, [&] { return handle.wipe_data({.contacts = true}); });
  // The request raises `cancel` and posts under the generation lock.
  while (!handle.flags->cancel_raised()) std::this_thread::sleep_for(1ms);
  { std::lock_guard posted(handle.wipe_generation->mutex); }
  h.release_.open();
  EXPECT_TRUE(wiped.get());
  worker->shutdown();
  EXPECT_TRUE(h.record_.entries().empty());  // the send never ran
  auto db = h.open_own();
  for (const auto& row : MUST(store::list_chat_messages(db, "c"))) EXPECT_NE(row.message_id, "f1");
  EXPECT_TRUE(MUST(store::accepted_sends(db)).empty());
  EXPECT_FALSE(kept_file::kept(h.dir_.path() / "attachments", "f1")) << "its sealed copy went too";
}

TEST(DataWipe, NoChoiceThreadEndedAndStoreClosed) {
  WipeHarness h;
  auto worker = h.spawn_with_drains();
  ASSERT_TRUE(worker);
  WipeHandle handle = worker->wipe_handle();

  // Nothing chosen: success, nothing posted or raised.
  ASSERT_TRUE(handle.wipe_data({}));
  EXPECT_FALSE(handle.flags->cancel_raised());
  EXPECT_TRUE(h.log_.taken().empty());

  // The worker thread has ended while the handle lives: the handle wipes by itself.
  handle.jobs.send(Job{jobs::Shutdown{}});
  for (int i = 0; i < 2500 && handle.jobs.send(Job{jobs::RefreshMailbox{}}); ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(handle.wipe_data({.messages = true}));
  EXPECT_EQ(h.threads_of(h.log_.taken()), std::set<std::string>{thread_name()});
  {
    auto db = h.open_own();
    EXPECT_EQ(messages_of(db, "c"), 0u);
  }

  // After shutdown the handle's store is closed.
  worker->shutdown();
  auto closed = handle.wipe_data({.messages = true});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "lock");
}

}  // namespace
