// Group and MLS messages whose broadcast a shutdown cut short: a real worker on a real profile
// stops in the middle of a journalled MLS text, which the next worker keeps to send again, and
// fails the rows of such messages that nothing journals.
#include "messenger_app/worker/abandoned_broadcasts.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/history.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "scripted_services.h"
#include "worker_harness.h"

namespace messenger_app::runtime {
namespace {

namespace store = messenger_store;
using testing::ScriptedMls;
using testing::WorkerHarness;

struct AbandonedBroadcasts : ::testing::Test {
  void put(store::EncryptedDb& db, std::string_view id, std::string_view chat,
           std::string_view direction, std::string_view status) {
    const base::Bytes body = messaging::encrypt_history(h.history_key_, base::as_bytes("text"));
    MUST(store::put_chat_message(db, {.message_id = id,
                                      .chat_id = chat,
                                      .direction = direction,
                                      .relay_envelope_id = id,
                                      .status = status,
                                      .body = body}));
  }
  std::string status_of(store::EncryptedDb& db, std::string_view chat, std::string_view id) {
    auto row = MUST(store::chat_message_in(db, chat, id));
    return row ? row->status : "(none)";
  }

  WorkerHarness h;
  std::shared_ptr<ScriptedMls> mls = std::make_shared<ScriptedMls>();
};

TEST_F(AbandonedBroadcasts,
       ABroadcastCutShortByAShutdownFailsWhenTheNextWorkerStartsUnlessJournalled) {
  mls->during_broadcast = [&](store::EncryptedDb&, std::stop_token stop) {
    h.holding_.open();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto worker =
      h.spawn(worker_hooks(std::make_shared<const WorkerServices>(WorkerServices{.mls = mls})));
  ASSERT_TRUE(worker);
  ASSERT_EQ(worker->mls_send(testing::target(), "g1", "m-cut", "hello"), std::nullopt);
  ASSERT_TRUE(h.holding_.wait_for(std::chrono::seconds(5)));
  worker->shutdown();
  worker.reset();

  struct Row {
    std::string id, chat, direction, status, after_restart;
  };
  const std::vector<Row> others = {
      {"g-cut", "group:g2", "out", "Sending", "Failed"},
      {"m-unjournalled", "mls:g1", "out", "Sending", "Failed"},
      {"m-sent", "mls:g1", "out", "AcceptedByRelay", "AcceptedByRelay"},
      {"m-in", "mls:g1", "in", "Sending", "Sending"},
      // A one-to-one text is sent again from its journal entry: its row is left to that.
      {"t-journal", "alice", "out", "Sending", "Sending"},
  };
  {
    auto db = h.open_own();
    EXPECT_EQ(status_of(db, "mls:g1", "m-cut"), "Sending") << "the shutdown left it unsettled";
    for (const Row& row : others) put(db, row.id, row.chat, row.direction, row.status);
  }

  auto next = h.spawn(WorkerHooks{});
  ASSERT_TRUE(next);
  next->shutdown();
  auto db = h.open_own();
  // Its payload is kept with its entry: it goes again when the sends resume.
  EXPECT_EQ(status_of(db, "mls:g1", "m-cut"), "Sending");
  EXPECT_EQ(MUST(store::accepted_sends_of(db, "m-cut")).size(), 1u);
  for (const Row& row : others) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(status_of(db, row.chat, row.id), row.after_restart);
  }
}

}  // namespace
}  // namespace messenger_app::runtime
