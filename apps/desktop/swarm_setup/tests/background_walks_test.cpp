// The background chain-first entry and checkpoint audit on a real profile database and a real
// session state, against loopback gateways serving a generated chain whose proven headers owe a
// release-checkpoint audit, and an anchor that can hold the entry's walk at its first request.
#include "app_lib/swarm_setup/background_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_lib/lan/lan_config.h"
#include "app_lib/testing/session_services_fake.h"
#include "base/encoding.h"
#include "core_crypto/signatures.h"
#include "messenger_app/first_contact/handshake_outcome.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/targets.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using namespace messenger_app::first_contact::testing;
using messenger_app::relay_bootstrap::BootstrapState;
using messenger_gateway_client::proven_headers::CheckpointAudit;
using messenger_gateway_client::proven_headers::CheckpointState;
using messenger_gateway_client::proven_headers::Floor;
using messenger_gateway_client::proven_headers::kFloorHeaders;
using messenger_gateway_client::proven_headers::ProvenHeaders;
using messenger_gateway_client::testing::FakeGateway;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_relay_client::testing::SeenRequest;
using messenger_registration::bootstrap::AnchorKind;
namespace fc = messenger_app::first_contact;
namespace gw = messenger_gateway_client;
namespace swarm = messenger_app::swarm_routing;
namespace t = messenger_app::testing;

// The audited checkpoint of the generated chain and the floor the stored headers start from.
constexpr uint64_t kCheckpoint = 100;
constexpr uint64_t kStoredFloorTop = 92;

const MonotonicInstant kT0 = MonotonicInstant{} + std::chrono::hours(1000);

const std::string& genesis_display() {
  static const std::string text = gw::display_hex(test_chain().genesis);
  return text;
}

// The build accepts the generated chain, so that its stored headers are the ones a status
// screen and the audit's due test read.
void accept_the_generated_chain() {
  static const bool installed = [] {
    gw::install_chain_profiles(gw::ChainProfiles::desktop(
        {.label = "testnet-generated", .genesis_hex = genesis_display()},
        {.label = "testnet-retired", .genesis_hex = std::string(64, '1')}));
    return true;
  }();
  (void)installed;
}

Floor floor_at(uint64_t top) {
  const auto& chain = test_chain().headers;
  return {.work = messenger_registration::headerchain::cumulative_work(
              std::span(chain).first(top + 1)),
          .headers = std::vector(chain.begin() + (top + 1 - kFloorHeaders),
                                 chain.begin() + top + 1)};
}

// Stores proven headers with their floor at kStoredFloorTop that owe the audit of the floor
// ending at kCheckpoint; a forged audit (its work off by one) ends "rejected".
void store_owed_audit(messenger_store::EncryptedDb& db, bool forged) {
  CheckpointAudit audit{.floor = floor_at(kCheckpoint), .state = CheckpointState::Pending};
  if (forged) audit.floor.work += 1;
  const Floor stored = floor_at(kStoredFloorTop);
  const auto& genesis = test_chain().genesis;
  ASSERT_TRUE(messenger_store::put_blob(
      db, fc::kProvenHeadersKey,
      audit.saved(genesis,
                  ProvenHeaders::saved_snapshot_locked(genesis, &stored, kStoredFloorTop + 1))));
}

std::optional<CheckpointState> audit_state(messenger_store::EncryptedDb& db) {
  auto status = fc::checkpoint_status(db);
  if (!status) return std::nullopt;
  return status->state;
}

// A gateway of the generated chain that also serves the audit's page and the walks that start
// at the audited checkpoint.
std::unique_ptr<FakeGateway> audited_gateway() {
  auto gateway = chain_gateway({.genesis_display = genesis_display()});
  const auto& chain = test_chain().headers;
  serve(*gateway, gw::testing::header_pages(chain, kStoredFloorTop, kCheckpoint, 8));
  for (const auto& [target, txids] : test_chain().blocks)
    serve(*gateway, gw::testing::header_pages(chain, kCheckpoint, target, 2'500));
  return gateway;
}

// Holds the requests that reach it until released (once held, later requests pass).
class Hold {
 public:
  void arrive() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool wait_arrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return arrived_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

// An unlocked standard profile whose bootstrap file names two gateways of the generated chain
// and one anchor of its roster, with its own gate (on a clock the test moves) and audit flag.
struct Session {
  t::TempDir root;
  std::filesystem::path dir = root.path() / "alice";
  t::MemoryKeystore keystore;
  testing::RecordingServices services;
  std::shared_ptr<AppState> state =
      std::make_shared<AppState>(root.path(), dir, std::vector<std::filesystem::path>{}, keystore,
                                 services);
  AppHandle app = AppHandle::headless();
  std::vector<std::unique_ptr<FakeGateway>> gateways;
  Hold hold;
  bool holding = false;
  FakeRelay anchor{[this](const SeenRequest&) {
    if (holding) hold.arrive();
    return FakeAnswer{.body = std::string(base::as_text(
                          descriptors_body(test_chain().roster(kRoster).descriptors)))};
  }};
  lan::TavrinBootstrapV1 document{.schema = "tavrin-bootstrap/v1",
                                  .chain_id = "tavrin-test",
                                  .genesis_hash = genesis_display(),
                                  .serial = 5,
                                  .not_after = "2099-12-31T00:00:00Z"};
  RootlessEntry entry;
  std::atomic<int64_t> clock_secs = 0;
  std::atomic<bool> audit_running = false;
  BackgroundWalks walks;

  Session() {
    accept_the_generated_chain();
    app.manage(state);
    for (int i = 0; i < 2; ++i) {
      gateways.push_back(audited_gateway());
      document.gateways.push_back({.url = gateways.back()->base()});
    }
    document.anchors.push_back({.kind = AnchorKind::Clearnet, .endpoint = anchor.base()});
    entry.clock = [this] { return kT0 + std::chrono::seconds(clock_secs.load()); };
    walks = {.entry = &entry,
             .audit_running = &audit_running,
             .settle = [this](messenger_store::EncryptedDb&, const lan::LanConfig&) {
               return BootstrapState{BootstrapState::Accepted{document, true}};
             },
             .checks = {.fresh = [](const auto&) { return test_chain().fresh_headers(); },
                        .networks = &test_chain().networks}};
    unlock();
  }
  ~Session() {
    hold.release();
    EXPECT_TRUE(wait_idle());
  }

  void unlock() {
    auto backend = state->lock();
    std::filesystem::create_directories(dir);
    backend->db = MUST(messenger_store::EncryptedDb::open(dir / "profile.db", t::test_key(7)));
    ASSERT_TRUE(messenger_store::put_blob(*backend->db, "account_kind", base::as_bytes("open")));
    // The recording worker raises its stop flag when it is dropped, as a real one does.
    backend->worker = services.spawn_worker(
        {dir, t::test_key(1), t::test_key(2),
         messenger_app::runtime::MailboxRefresh::join(
             messenger_app::runtime::MailboxRefreshBudget::create(), {}),
         backend->network_activity});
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
  // Both jobs ended (the entry's guard is its last act, the flag the audit's).
  bool wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (entry_running() || audit_running.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  size_t gateway_requests() const {
    size_t n = 0;
    for (const auto& g : gateways) n += g->requests().size();
    return n;
  }
  bool chain_swarm_stored() {
    return with_db([](auto& db) {
      return swarm::stored_chain_swarm(db, int64_t(lan::now())).has_value();
    });
  }
  bool sync_stamped() {
    return with_db([](auto& db) { return messenger_store::get_blob(db, lan::kLastSyncAtKey); })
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
         ASSERT_TRUE(messenger_store::put_blob(*b.db, "account_kind", base::as_bytes("ghost")));
       }},
      {"a settings change queued",
       [](Backend& b) {
         auto held = b.network_activity.try_enter();
         ASSERT_TRUE(held);
         ASSERT_FALSE(b.network_activity.admit_change({.relay_address = "https://r.test"})
                          .apply_now);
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
  EXPECT_FALSE(s.with_db([](auto& db) { return fc::stored_handshake_outcome(db); }));
  s.clock_secs = 1;
  ASSERT_TRUE(s.start_entry());
  ASSERT_TRUE(s.wait_idle());
  EXPECT_TRUE(s.chain_swarm_stored());
  EXPECT_TRUE(s.sync_stamped());
}

TEST(BackgroundWalks, AnAuditEndingRejectedLetsAnEntryStartWithinThePace) {
  Session s;
  // An entry started at 0 s that found nothing to do: the next is due 300 s later.
  BackgroundWalks refused = s.walks;
  refused.settle = [](messenger_store::EncryptedDb&, const lan::LanConfig&) {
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
  std::array<uint8_t, 32> seed;
  seed.fill(3);
  const auto root = core_crypto::signatures::KeyPair::from_bytes(seed).public_key_bytes();
  ASSERT_TRUE(s.with_db([&](auto& db) { return swarm::pin_root_pubkey(db, root).has_value(); }));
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
        messenger_store::put_blob(*backend->db, "account_kind", base::as_bytes("ghost")));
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
