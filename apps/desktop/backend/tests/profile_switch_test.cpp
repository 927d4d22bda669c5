/*
 * Checks how the app moves from one open profile to another. Requests pass through a queue that
 * lets one switch run at a time in the order asked, and the answer comes back through a callback.
 * A switch to a profile that cannot be opened must leave the current session alone, while one that
 * fails later, during activation, leaves the target selected but locked. The recorded service
 * calls and live worker counts show what was stopped and started, and in which order.
 */
#include "app_lib/profile_switch.h"

#include <gtest/gtest.h>

#include <future>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

using Strings = std::vector<std::string>;
using Answer = base::Result<void, std::string>;

TEST(ProfileSwitchQueueTest, HoldsPassInRequestOrderWithoutAWaitingThread) {
  // One runtime thread: a waiter that held it would stall every later step.
  AppHandle app = AppHandle::headless({.async_threads = 1, .blocking_threads = 1});
  ProfileSwitchQueue queue;
  std::mutex mutex;
  Strings order;
  // Each callback moves its Hold out through a promise, so the test and not the callback decides
  // how long a place in the queue is kept.
  std::vector<std::promise<ProfileSwitchQueue::Hold>> holds(3);
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop variable changes before later callbacks run;
    // the rest is captured by reference and outlives them.
    queue.acquire(app, [&, i](ProfileSwitchQueue::Hold hold) {
      {
        std::lock_guard lock(mutex);
        order.push_back("run " + std::to_string(i));
      }
      holds[size_t(i)].set_value(std::move(hold));
    });
  }
  auto first = holds[0].get_future().get();
  std::promise<void> other_task;
  app.post([&] { other_task.set_value(); });  // the runtime is free while two requests wait
  other_task.get_future().get();
  // A promise gives out its future only once, so it is kept here for both the timed wait and the
  // later get.
  auto second = holds[1].get_future();
  // The second request must still be waiting, because first is alive. Moving a hold into a
  // block-local variable destroys it at the closing brace, and that passes the queue to the next
  // request.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  { auto dropped = std::move(first); }
  auto second_hold = second.get();
  { auto dropped = std::move(second_hold); }
  // The third hold is a temporary and is released at the end of this statement.
  holds[2].get_future().get();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (Strings{"run 0", "run 1", "run 2"}));
}

// Four identities in three groups: default and locked stand alone, while home and sib share the
// group home, so opening one of those puts the other on standby. Only locked has a password. Each
// test starts with default unlocked.
class Switching : public testing::AppFixture {
 protected:
  Switching() {
    ProfileRegistry registry;
    make_identity(registry, "default", "default", 1);
    make_identity(registry, "locked", "locked", 2, "pw");
    make_identity(registry, "home", "home", 3);
    make_identity(registry, "sib", "home", 4);
    save(registry);
    EXPECT_TRUE(unlock(app, std::nullopt).has_value());
    // Drops the calls made by the first unlock, so that the tests see only those of their own
    // switches.
    services.calls.clear();
  }

  // Turns the callback into a blocking call; the local promise can be captured by reference
  // because the function waits for the answer. Do not call it while holding the state lock, since
  // the switch needs that lock to finish.
  Answer switch_to(std::string id, std::optional<std::string> password) {
    std::promise<Answer> answer;
    switch_profile(app, std::move(id), std::move(password),
                   [&](Answer result) { answer.set_value(std::move(result)); });
    return answer.get_future().get();
  }
  std::string active() { return state->lock()->active_profile_id(); }
  Strings standby_ids() {
    Strings ids;
    for (const auto& session : state->lock()->standby) ids.push_back(session.id);
    return ids;
  }
  // The default profile lies in the state root itself, so its worker is recorded under that
  // directory's name and not under its id.
  std::string root_name() const { return root().filename().string(); }
};

TEST_F(Switching, RefusalsLeaveTheSessionAsItWas) {
  // Moves to a group of two first, so that the refusals below have a standby session to lose as
  // well as an active one.
  ASSERT_TRUE(switch_to("home", std::nullopt).has_value());
  ASSERT_EQ(standby_ids(), Strings{"sib"});
  services.calls.clear();
  // A directory without a profile in it must be answered like an id that does not exist.
  std::filesystem::create_directories(root() / "profiles" / "empty");
  // An id that climbs out of the profiles directory gets the same answer as an unknown one. An
  // empty password counts as none given, so it asks for a password and does not report a wrong
  // one.
  struct Row {
    const char* id;
    std::optional<std::string> password;
    const char* error;
  } rows[] = {
      {"nowhere", std::nullopt, "профиль не найден"},
      {"empty", std::nullopt, "профиль не найден"},
      {"../..", std::nullopt, "профиль не найден"},
      {"locked", "", "a password is required to unlock this profile"},
      {"locked", std::nullopt, "a password is required to unlock this profile"},
      {"locked", "wrong", "wrong password"},
  };
  for (const auto& row : rows) {
    auto refused = switch_to(row.id, row.password);
    ASSERT_FALSE(refused.has_value()) << row.id;
    EXPECT_EQ(refused.error(), row.error) << row.id;
    EXPECT_EQ(active(), "home");
    EXPECT_EQ(standby_ids(), Strings{"sib"});
    EXPECT_FALSE(state->lock()->locked());
  }
  // No service was called for any refusal, so the checks come before the old session is touched.
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(services.workers.live_workers["home"], 1);
  EXPECT_EQ(services.workers.live_workers["sib"], 1);
}

TEST_F(Switching, SwitchRetiresEverythingThenRecordsTheTarget) {
  ASSERT_TRUE(switch_to("home", std::nullopt).has_value());
  // The old worker is stopped before any other service call of the switch.
  EXPECT_EQ(services.calls.front(), "worker-stopped " + root_name());
  EXPECT_EQ(active(), "home");
  EXPECT_EQ(standby_ids(), Strings{"sib"});
  // The choice is read back from disk, so the profile would also be the active one at the next
  // start.
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).active, "home");
  EXPECT_EQ(services.calls.back(), "publish-mailbox");

  // Back to a profile of another group with its password: the old standby worker is gone.
  ASSERT_TRUE(switch_to("locked", "pw").has_value());
  EXPECT_EQ(services.workers.live_workers["sib"], 0);
  EXPECT_EQ(services.workers.live_workers["home"], 0);
  EXPECT_EQ(services.workers.live_workers["locked"], 1);
  EXPECT_TRUE(standby_ids().empty());

  // A directory with a profile that the registry does not list: opened and named active.
  make_profile(profile_dir(root(), "stray"), "private", testing::seed_of(9));
  ASSERT_TRUE(switch_to("stray", std::nullopt).has_value());
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).active, "stray");
  EXPECT_TRUE(standby_ids().empty());
}

TEST_F(Switching, RefusedActivationLeavesTheTargetLocked) {
  // Declared outside the block so that the answer outlives the frozen directory; the starting
  // value is replaced by the switch.
  base::Result<void, std::string> refused = base::ok();
  {
    // The fingerprint of the target's root cannot be recorded in a state root that refuses
    // new files.
    testing::FrozenDir frozen(root());
    // Without a frozen directory the switch would succeed and the test would have nothing to show.
    if (!frozen.frozen()) GTEST_SKIP() << "this file system cannot freeze a directory";
    refused = switch_to("locked", "pw");
  }
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kMainRootFingerprintNotSaved);
  // Held to the end of the test, so the state is read through it and not through active(), which
  // takes the lock itself.
  auto backend = state->lock();
  EXPECT_TRUE(backend->locked());
  EXPECT_FALSE(backend->worker);
  EXPECT_TRUE(backend->standby.empty());
  // The old session was already given up when activation failed, so the state points at the
  // target, but the registry below still names default: the target is recorded only once it has
  // been activated.
  EXPECT_EQ(backend->profile_dir, profile_dir(root(), "locked"));
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).active, "default");
}

TEST_F(Switching, RefusedLeasePassesTheQueueOn) {
  // Keeps an admitted network change alive; as long as it exists a switch is refused.
  auto change = state->lock()->network_activity->admit_change({}).apply_now;
  EXPECT_EQ(switch_to("home", std::nullopt).error(), kNetworkChangeInProgress);
  change.reset();
  // This would never be answered if the refused switch had kept its place in the queue.
  EXPECT_TRUE(switch_to("home", std::nullopt).has_value());
}

TEST_F(Switching, TwoSwitchesRunInRequestOrder) {
  std::promise<Answer> first, second;
  std::mutex mutex;
  Strings answered;
  {
    // Both requests arrive while the state is held; only the queue decides their order.
    auto held = state->lock();
    switch_profile(app, "locked", "pw", [&](Answer result) {
      { std::lock_guard lock(mutex); answered.push_back("locked"); }
      first.set_value(std::move(result));
    });
    switch_profile(app, "home", std::nullopt, [&](Answer result) {
      { std::lock_guard lock(mutex); answered.push_back("home"); }
      second.set_value(std::move(result));
    });
  }
  // Both answers are awaited before answered and the recorded calls are read, so no callback is
  // still adding to them.
  EXPECT_TRUE(first.get_future().get().has_value());
  EXPECT_TRUE(second.get_future().get().has_value());
  EXPECT_EQ(answered, (Strings{"locked", "home"}));
  EXPECT_EQ(active(), "home");
  // Gives the position of a call's first occurrence. A call that was not made gets the list's
  // size, so a missing stop of the locked worker fails the comparison below.
  auto at = [&](const std::string& call) {
    return std::find(services.calls.begin(), services.calls.end(), call) - services.calls.begin();
  };
  EXPECT_LT(at("worker-stopped locked"), at("spawn-worker home after-unlock"));
}

}  // namespace
}  // namespace app_lib
