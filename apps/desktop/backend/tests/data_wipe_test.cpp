/*
 * Checks which stored marks a data wipe removes, when it is refused, and that it does not hold the
 * state lock while the worker is busy. The fixture unlocks a profile and seeds marks that a wipe
 * may take, plus a key and an attachment file that must survive. One test runs wipes mostly
 * without a worker, the other replaces the worker's wipe handle with a slow one and probes the
 * state from a second thread.
 */
#include "app_lib/data_wipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app_lib/app_state.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Wiping : public testing::AppFixture {
 protected:
  Wiping() {
    make_profile(root(), "private", testing::seed_of(1));
    EXPECT_TRUE(unlock(app, std::nullopt).has_value());
    auto backend = state->lock();
    for (const char* key : {"read:group:g1", "ttl:group:g1", "keep:me"})
      messenger_app::testing::put(store_of(*backend->db), key, base::as_bytes("1"));
    testing::write_text(root() / "attachments" / "blob.enc", "ciphertext");
  }
  // Takes the state lock itself, so the tests call it only when they hold no guard on the state.
  bool has(std::string_view key) {
    auto backend = state->lock();
    return messenger_store::get_blob(store_of(*backend->db), key).has_value();
  }
};

// The rows share one store and run in order: the only row that removes the marks comes last, so
// the earlier rows still have marks to lose.
TEST_F(Wiping, Table) {
  struct Row {
    const char* what;
    WipeChoice choice;
    bool wallet;
    bool worker;
    std::optional<std::string> error;
    bool marks_gone;
  } rows[] = {
      {"wallet", {true, true, true}, true, false, std::string(kWalletCannotBeWiped), false},
      {"nothing chosen", {}, false, false, std::nullopt, false},
      {"two kinds, no worker", {true, true, false}, false, false, std::nullopt, false},
      {"all, no worker", {true, true, true}, false, false, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Once dropped, the worker stays gone for the later rows; only the wallet row runs with one.
    if (!row.worker) state->lock()->worker.reset();
    auto answer = wipe_data(app, row.choice, row.wallet);
    EXPECT_EQ(answer.has_value(), !row.error);
    if (row.error && !answer) {
      EXPECT_EQ(answer.error(), *row.error);
    }
    EXPECT_EQ(!has("read:group:g1") && !has("ttl:group:g1"), row.marks_gone);
    EXPECT_TRUE(has("keep:me"));
  }
  EXPECT_EQ(testing::file_text(root() / "attachments" / "blob.enc"), "ciphertext");
  lock(*state);
  // A locked state is refused, but the wallet refusal comes first: the same locked state answers
  // with the wallet's error on the next line.
  EXPECT_EQ(wipe_data(app, {true, false, false}, false).error(), "locked");
  EXPECT_EQ(wipe_data(app, {true, false, false}, true).error(), kWalletCannotBeWiped);
}

TEST_F(Wiping, WorkerWipesWithTheStateReleased) {
  ASSERT_TRUE(wipe_data(app, {true, false, false}, false).has_value());
  EXPECT_EQ(services.calls.back(), "wipe");

  // A worker that never replies: its handle waits its half second, then wipes the store on a
  // connection of its own. Meanwhile other commands get the state.
  auto key = messenger_app::face::core_session()
                 .profiles()
                 .unlock_full(keystore, root(), std::nullopt)
                 ->profile_key.clone();
  std::promise<void> waiting;
  // Captures locals by reference, so the wipe must finish before the test returns. The promise can
  // be set only once, so this handle can serve a single wipe.
  services.workers.wipe = [&, root = root()](WipeChoice choice) -> messenger_app::face::WipeReply {
    waiting.set_value();
    std::promise<void> reply;
    // Nothing fulfils this promise, so the wait lasts its full 500 ms.
    reply.get_future().wait_for(std::chrono::milliseconds(500));
    auto db = messenger_app::face::core_session().profiles().open_profile(root, key);
    if (!db)
      return base::fail(messenger_app::face::Error{.kind = messenger_app::face::TextsError::Store,
                                                   .detail = "locked"});
    return messenger_app::face::core_session().texts().wipe_store(*db, choice);
  };
  services.calls.clear();
  ASSERT_TRUE(unlock(app, std::nullopt).has_value());  // a worker with the slow handle
  auto wipe = std::async(std::launch::async,
                         [&] { return wipe_data(app, {true, true, true}, false); });
  // Makes sure the handle is already running, so the probe below overlaps the wipe.
  waiting.get_future().wait();
  auto free_state = std::async(std::launch::async, [&] { return state->lock()->locked(); });
  // 300 ms is shorter than the handle's 500 ms wait, so a state lock held across the wipe would
  // miss this deadline.
  EXPECT_EQ(free_state.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
  EXPECT_FALSE(free_state.get());
  EXPECT_TRUE(wipe.get().has_value());
  // Read through the state's own connection, which must see what the other connection removed.
  EXPECT_FALSE(has("read:group:g1"));
  EXPECT_TRUE(has("keep:me"));
}

}  // namespace
}  // namespace app_lib
