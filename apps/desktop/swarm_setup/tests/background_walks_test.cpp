// The background chain-first entry and checkpoint audit on a real profile database and a real
// session state, against loopback gateways serving a generated chain whose proven headers owe a
// release-checkpoint audit, and an anchor that can hold the entry's walk at its first request.
#include "app_lib/swarm_setup/background_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "app_lib/app_state.h"
#include "app_lib/background_tasks.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/rootless_walk.h"
#include "app_lib/swarm_setup/testing/generated_chain_walks.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "gate_clock.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using messenger_app::face::BootstrapState;
using messenger_app::face::CheckpointState;
using testing::audit_state;
using testing::kT0;
using testing::store_owed_audit;
namespace face = messenger_app::face;
namespace t = messenger_app::testing;

// An unlocked standard profile whose bootstrap file names two gateways of the generated chain
// and one anchor of its roster, with its own gate (on a clock the test moves) and audit flag.
struct Session : testing::GeneratedChainNetwork {
  t::TempDir root;
  std::filesystem::path dir = root.path() / "alice";
  t::MemoryKeystore keystore;
  testing::RecordingUnlockSteps services;
  std::shared_ptr<AppState> state =
      std::make_shared<AppState>(root.path(), dir, std::vector<std::filesystem::path>{}, keystore,
                                 services.session(), services);
  AppHandle app = AppHandle::headless();
  RootlessEntry entry;
  std::atomic<int64_t> clock_secs = 0;
  std::atomic<bool> audit_running = false;
  BackgroundWalks walks = background_walks(entry, audit_running);
  long state_holders = 0;  // of the session, with no job running

  Session() {
    app.manage(state);
    state_holders = state.use_count();
    entry.clock = [this] { return kT0 + std::chrono::seconds(clock_secs.load()); };
    unlock();
  }
  ~Session() {
    hold.release();
    EXPECT_TRUE(wait_idle());
  }

  void unlock() {
    auto backend = state->lock();
    std::filesystem::create_directories(dir);
    backend->db = messenger_app::face::profile_over(
        MUST(messenger_store::EncryptedDb::open(dir / "profile.db", t::test_key(7))));
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), "account_kind", base::as_bytes("open")));
    // The recording worker raises its stop flag when it is dropped, as a real one does.
    backend->worker = start_worker(*backend, dir, t::test_key(1), t::test_key(2));
  }
  // The profile's database under the lock, which the jobs take to write it.
  template <class F>
  auto with_db(F f) {
    auto backend = state->lock();
    return f(*backend->db);
  }

  bool start_audit() {
    auto backend = state->lock();
    return start_checkpoint_audit(app, *backend, walks);
  }
  bool start_entry() {
    auto backend = state->lock();
    return start_rootless_entry(app, *backend, walks);
  }
  bool entry_running() {
    std::lock_guard lock(entry.mutex);
    return entry.gate.running();
  }
  // Both jobs ended (the entry's guard is its last act, the flag the audit's) and their threads
  // let go of the session.
  bool wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (entry_running() || audit_running.load() || state.use_count() > state_holders) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  bool chain_swarm_stored() {
    return with_db([](auto& db) {
      return face::core_session().relays().has_fresh_chain_swarm(db, int64_t(lan::now()));
    });
  }
  bool sync_stamped() {
    return with_db([](auto& db) {
             return messenger_store::get_blob(store_of(db), messenger_app::testing::kLastSyncAtKey);
           })
        .has_value();
  }
  std::optional<CheckpointState> audit() {
    return with_db([](auto& db) { return audit_state(db); });
  }
  void owe_audit(bool forged) {
    with_db([&](auto& db) { store_owed_audit(db, forged); });
  }
};

std::vector<std::string> entry_lines(const std::string& told) {
  std::vector<std::string> lines;
  std::istringstream in(told);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[lan] rootless entry")) lines.push_back(line);
  }
  return lines;
}

TEST(BackgroundWalks, NoJobWithoutAnOpenProfileItsWorkerATransportOrALease) {
  struct Case {
    const char* name;
    std::function<void(Backend&)> prepare;
  } cases[] = {
      {"locked", [](Backend& b) { lock_backend(b); }},
      {"no worker", [](Backend& b) { b.worker.reset(); }},
      {"privacy room without an onion proxy",
       [](Backend& b) {
         ASSERT_TRUE(
             messenger_store::put_blob(store_of(*b.db), "account_kind", base::as_bytes("ghost")));
       }},
      {"a settings change queued",
       [](Backend& b) {
         auto held = b.network_activity->try_enter();
         ASSERT_TRUE(held);
         ASSERT_FALSE(
             b.network_activity->admit_change({.relay_address = "https://r.test"}).apply_now);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.owe_audit(false);
    c.prepare(*s.state->lock());
    EXPECT_FALSE(s.start_audit());
    EXPECT_FALSE(s.start_entry());
    EXPECT_FALSE(s.audit_running.load());
    EXPECT_FALSE(s.entry_running());
    EXPECT_EQ(s.anchor.requests().size(), 0u);
    EXPECT_EQ(s.gateway_requests(), 0u);
  }
}

TEST(BackgroundWalks, TwoQuickStartsGiveOneAuditAndOneEntry) {
  Session s;
  s.owe_audit(false);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(s.start_audit());
  EXPECT_TRUE(s.start_entry());
  EXPECT_FALSE(s.start_audit());
  EXPECT_FALSE(s.start_entry());
  ASSERT_TRUE(s.wait_idle());
  EXPECT_EQ(entry_lines(::testing::internal::GetCapturedStderr()),
            std::vector<std::string>{"[lan] rootless entry: Updated"});
  EXPECT_EQ(s.anchor.requests().size(), 1u);
  EXPECT_EQ(s.audit(), CheckpointState::Verified);
  EXPECT_TRUE(s.chain_swarm_stored());
  // The settled entry published the mailbox under the lock, then looked for the onion proxy.
  const auto& calls = s.services.calls;
  const auto publish = std::find(calls.begin(), calls.end(), "publish-mailbox");
  ASSERT_NE(publish, calls.end());
  EXPECT_NE(std::find(publish, calls.end(), "maybe-start-arti"), calls.end());
  EXPECT_EQ(s.entry.gate.failures(), 0u);
}

TEST(BackgroundWalks, AnEntryOfAProfileLockedMeanwhileStoresNothingAndIsForgotten) {
  Session s;
  s.holding = true;
  ASSERT_TRUE(s.start_entry());
  ASSERT_TRUE(s.hold.wait_arrival());
  lock(*s.state);
  // The walk's next stop check (within 100 ms) sees the worker stopped while it waits.
  std::this_thread::sleep_for(300ms);
  s.hold.release();
  ASSERT_TRUE(s.wait_idle());
  EXPECT_EQ(s.gateway_requests(), 0u);

  // Unlocked again a second later, the next start is allowed at once, and this one settles.
  s.unlock();
  EXPECT_FALSE(s.chain_swarm_stored());
  EXPECT_FALSE(s.sync_stamped());
  EXPECT_FALSE(s.with_db([](auto& db) {
    return messenger_app::face::core_session().first_contact().stored_handshake_outcome(db);
  }));
  s.clock_secs = 1;
  ASSERT_TRUE(s.start_entry());
  ASSERT_TRUE(s.wait_idle());
  EXPECT_TRUE(s.chain_swarm_stored());
  EXPECT_TRUE(s.sync_stamped());
}

// Before a session's owner goes (a test's fixture, or the program at exit), it can wait for its
// walks: once the wait says so, no walk thread holds anything of the session any more. Locked,
// the walks give way; stopped with the background tasks, they do so with the profile still
// open, and the entry's answer is not taken in.
TEST(BackgroundWalks, TheOwnerWaitsForTheWalksOnceLockedOrStopped) {
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "stopped");
    Session s;
    s.owe_audit(false);
    s.holding = true;
    ASSERT_TRUE(s.start_entry());
    ASSERT_TRUE(s.start_audit());
    ASSERT_TRUE(s.hold.wait_arrival());
    EXPECT_FALSE(wait_for_background_tasks(200ms));  // the entry is held at the anchor

    if (locked) {
      lock(*s.state);
    } else {
      stop_background_tasks();
    }
    std::this_thread::sleep_for(300ms);  // past the walks' next stop check
    s.hold.release();
    ASSERT_TRUE(wait_for_background_tasks(60s));
    EXPECT_EQ(s.state.use_count(), s.state_holders);
    EXPECT_FALSE(s.entry_running());
    EXPECT_FALSE(s.audit_running.load());
    if (!locked) {
      EXPECT_FALSE(s.chain_swarm_stored());
      EXPECT_FALSE(s.sync_stamped());
    }
  }
}

TEST(BackgroundWalks, AnAuditEndingRejectedLetsAnEntryStartWithinThePace) {
  Session s;
  // An entry started at 0 s that found nothing to do: the next is due 300 s later.
  BackgroundWalks refused = s.walks;
  refused.settle = [](messenger_app::face::Profile&, const lan::LanConfig&) {
    return BootstrapState{BootstrapState::NotInBuild{}};
  };
  {
    auto backend = s.state->lock();
    EXPECT_FALSE(start_rootless_entry(s.app, *backend, refused));
  }
  s.clock_secs = 10;
  EXPECT_FALSE(s.start_entry());

  s.owe_audit(true);
  ASSERT_TRUE(s.start_audit());
  ASSERT_TRUE(s.wait_idle());
  EXPECT_EQ(s.audit(), CheckpointState::Rejected);
  s.clock_secs = 20;
  EXPECT_TRUE(s.start_entry());
  ASSERT_TRUE(s.wait_idle());
  EXPECT_EQ(s.anchor.requests().size(), 1u);
}

TEST(BackgroundWalks, AnEntryThatFindsThePendingAuditRejectedSettlesNothingAndFails) {
  Session s;
  s.owe_audit(true);
  s.holding = true;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(s.start_entry());
  ASSERT_TRUE(s.hold.wait_arrival());
  ASSERT_TRUE(s.start_audit());
  while (s.audit_running.load()) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.audit(), CheckpointState::Rejected);
  EXPECT_TRUE(s.entry_running());  // the gate is not forgotten under a running entry
  s.hold.release();
  ASSERT_TRUE(s.wait_idle());
  EXPECT_EQ(entry_lines(::testing::internal::GetCapturedStderr()), std::vector<std::string>{});
  EXPECT_FALSE(s.chain_swarm_stored());
  EXPECT_EQ(s.entry.gate.failures(), 1u);
  // A failure: the quick retry 15 s after it.
  s.clock_secs = 14;
  EXPECT_FALSE(s.start_entry());
}

TEST(BackgroundWalks, ARootPinnedDuringTheWalkDropsItsAnswer) {
  Session s;
  s.holding = true;
  ASSERT_TRUE(s.start_entry());
  ASSERT_TRUE(s.hold.wait_arrival());
  const auto root = core_crypto::testing::filled_key(3).public_key_bytes();
  ASSERT_TRUE(s.with_db([&](auto& db) {
    return face::core_session().relays().pin_root_pubkey(db, root).has_value();
  }));
  s.hold.release();
  ASSERT_TRUE(s.wait_idle());
  EXPECT_GT(s.gateway_requests(), 0u);
  EXPECT_FALSE(s.chain_swarm_stored());
  EXPECT_FALSE(s.sync_stamped());
  // No verdict: no failure counted, the pace of 300 s kept.
  EXPECT_EQ(s.entry.gate.failures(), 0u);
}

TEST(BackgroundWalks, UnderThePrivacyRoomTheWalksGoThroughTheOnionProxy) {
  Session s;
  {
    auto backend = s.state->lock();
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), "account_kind", base::as_bytes("ghost")));
    backend->arti.emplace("socks5h://127.0.0.1:1", [] {});
  }
  ASSERT_TRUE(s.start_entry());
  ASSERT_TRUE(s.wait_idle());
  // Nothing went out directly; the proxy that is not there is a failure to reach the network.
  EXPECT_EQ(s.anchor.requests().size(), 0u);
  EXPECT_EQ(s.gateway_requests(), 0u);
  EXPECT_EQ(s.entry.gate.failures(), 1u);
}

}  // namespace
}  // namespace app_lib
