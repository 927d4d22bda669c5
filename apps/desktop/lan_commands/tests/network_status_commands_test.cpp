// The network status commands on a real session state over real profile databases whose pool is
// a loopback relay: locked profiles, profile switches during the probe, the lock not held while
// probing (and held in the fallback), the command frame's lease (refused to every LAN command
// while a settings change waits) and failed bodies, the chain-first entry's progress and the
// release-checkpoint audit the session reports.
#include "app_lib/lan_commands/network_status_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app_lib/lan/lan_config.h"
#include "app_lib/lan_commands/diagnostics_command.h"
#include "app_lib/lan_commands/lan_config_commands.h"
#include "app_lib/lan_commands/mailbox_commands.h"
#include "app_lib/lan_commands/network_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/chain_walks.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace t = messenger_app::testing;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;
using messenger_relay_client::testing::SeenRequest;

// A relay answering "/health" with `status` that notes whether the session lock was held while
// it was asked.
struct ProbedRelay {
  ProbedRelay(int status, AppState& state)
      : relay([this, status, &state](const SeenRequest&) {
          if (!state.try_lock()) ++asked_under_the_lock;
          return FakeAnswer{.status = status};
        }) {}
  size_t asked() const { return relay.requests().size(); }
  std::atomic<int> asked_under_the_lock = 0;
  FakeRelay relay;
};

// Profiles "a" (its relay answers 200) and "b" (503), each a standard profile whose pool is its
// self-hosted relay; "a" is open.
struct Session {
  t::TempDir root;
  t::MemoryKeystore keystore;
  testing::RecordingUnlockSteps services;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(
      root.path(), root.path() / "a", std::vector<std::filesystem::path>{}, keystore,
      services.session(), services);
  AppHandle app = AppHandle::headless();
  ProbedRelay relay_a{200, *state};
  ProbedRelay relay_b{503, *state};

  Session() {
    messenger_app::swarm_routing::testing::accepted_test_chain();
    app.manage(state);
    open("a");
  }
  void open(const std::string& name) {
    auto backend = state->lock();
    lock_backend(*backend);
    backend->profile_dir = root.path() / name;
    std::filesystem::create_directories(backend->profile_dir);
    backend->db = messenger_app::face::profile_over(MUST(
        messenger_store::EncryptedDb::open(backend->profile_dir / "profile.db", t::test_key(3))));
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), "account_kind", base::as_bytes("open")));
    const ProbedRelay& relay = name == "a" ? relay_a : relay_b;
    ASSERT_TRUE(backend->face().relays().set_self_host_relay(*backend->db, relay.relay.base()));
  }
};

TEST(LanStatusCommands, ALockedProfileAnswersLockedWithoutARequest) {
  Session s;
  lock(*s.state);
  EXPECT_EQ(lan_status(s.app).error(), "locked");
  EXPECT_EQ(swarm_status(s.app).error(), "locked");
  EXPECT_EQ(lan_diagnostics(s.app).error(), "locked");
  EXPECT_EQ(s.relay_a.asked(), 0u);
}

TEST(LanStatusCommands, TheProbeRunsWithoutTheLock) {
  Session s;
  auto status = lan_status(s.app);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "UsingFallbackRelay");
  EXPECT_EQ(status->source, "SelfHost");
  auto swarm = swarm_status(s.app);
  ASSERT_TRUE(swarm) << swarm.error();
  EXPECT_EQ(swarm->state, "UsingFallbackRelay");
  EXPECT_EQ(swarm->checkpoint, std::nullopt);
  EXPECT_EQ(s.relay_a.asked(), 2u);
  EXPECT_EQ(s.relay_a.asked_under_the_lock, 0);
  // The diagnostics hold it for their whole probe.
  auto report = lan_diagnostics(s.app);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->relays.state, messenger_app::face::ConnectionState::UsingFallbackRelay);
  EXPECT_EQ(s.relay_a.asked_under_the_lock, 1);
}

TEST(LanStatusCommands, TheSwarmStatusShowsTheAuditOfTheSessionsProvenHeaders) {
  using messenger_app::face::CheckpointState;
  Session s;
  messenger_app::face::testing::FakeSession core;
  s.services.face_session = &core;
  auto& first_contact = core.fake_first_contact;
  const struct {
    std::optional<messenger_app::face::CheckpointStatus> audit;
    std::optional<lan::CheckpointDto> shown;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {{{CheckpointState::Pending, 990, 1000}}, {{"pending", 990, 1000}}},
      {{{CheckpointState::Rejected, 0, 1000}}, {{"rejected", 0, 1000}}},
  };
  for (const auto& c : cases) {
    first_contact.checkpoint = c.audit;
    auto swarm = swarm_status(s.app);
    ASSERT_TRUE(swarm) << swarm.error();
    EXPECT_EQ(swarm->checkpoint, c.shown);
  }
  // The LAN status has no audit to show and asks for none.
  first_contact.calls.clear();
  ASSERT_TRUE(lan_status(s.app));
  EXPECT_EQ(std::ranges::count(first_contact.calls, "checkpoint_status"), 0);
  s.services.face_session = nullptr;
}

TEST(LanStatusCommands, AProfileSwitchDuringTheProbeStartsOverOnceThenFallsBackUnderTheLock) {
  for (bool swarm : {false, true}) {
    SCOPED_TRACE(swarm ? "swarm_status" : "lan_status");
    auto state_of = [&](Session& s, const AfterProbe& hook) -> std::string {
      if (swarm) return status_without_holding_the_lock<lan::SwarmStatusDto>(*s.state, hook)->state;
      return status_without_holding_the_lock<lan::LanStatus>(*s.state, hook)->state;
    };
    {
      // One switch: the new profile is planned, probed and judged.
      Session s;
      int probes = 0;
      EXPECT_EQ(state_of(s, [&] { if (++probes == 1) s.open("b"); }), "RelayUnavailable");
      EXPECT_EQ(probes, 2);
      EXPECT_EQ(s.relay_a.asked(), 1u);
      EXPECT_EQ(s.relay_b.asked(), 1u);
      EXPECT_EQ(s.relay_b.asked_under_the_lock, 0);
    }
    {
      // Two switches: the profile open then, computed with the lock held across its probe.
      Session s;
      int probes = 0;
      EXPECT_EQ(state_of(s, [&] { s.open(++probes == 1 ? "b" : "a"); }), "UsingFallbackRelay");
      EXPECT_EQ(probes, 2);
      EXPECT_EQ(s.relay_a.asked(), 2u);
      EXPECT_EQ(s.relay_a.asked_under_the_lock, 1);
      EXPECT_EQ(s.relay_b.asked(), 1u);
    }
    {
      // Locked during the probe.
      Session s;
      auto answer = swarm ? status_without_holding_the_lock<lan::SwarmStatusDto>(
                                *s.state, [&] { lock(*s.state); })
                                .error()
                          : status_without_holding_the_lock<lan::LanStatus>(
                                *s.state, [&] { lock(*s.state); })
                                .error();
      EXPECT_EQ(answer, "locked");
    }
  }
}

TEST(LanStatusCommands, WhileASettingsChangeIsQueuedNoBodyRuns) {
  Session s;
  {
    auto backend = s.state->lock();
    auto held = backend->network_activity->try_enter();
    ASSERT_TRUE(held);
    ASSERT_FALSE(
        backend->network_activity->admit_change({.relay_address = "https://r.test"}).apply_now);
  }
  const std::string key(64, 'a');
  const std::pair<const char*, std::function<std::string()>> commands[] = {
      {"lan_status", [&] { return lan_status(s.app).error(); }},
      {"swarm_status", [&] { return swarm_status(s.app).error(); }},
      {"lan_diagnostics", [&] { return lan_diagnostics(s.app).error(); }},
      {"lan_configure",
       [&] { return lan_configure(s.app, s.relay_a.relay.base(), key, "", "", "").error(); }},
      {"lan_bootstrap_defaults", [&] { return lan_bootstrap_defaults(s.app).error(); }},
      {"lan_sync", [&] { return lan_sync(s.app).error(); }},
      {"lan_publish", [&] { return lan_publish(s.app, "mb", "owner").error(); }},
      {"lan_send", [&] { return lan_send(s.app, "mb", "text").error(); }},
      {"lan_recv", [&] { return lan_recv(s.app, "mb", "owner").error(); }},
  };
  for (const auto& [name, command] : commands) {
    EXPECT_EQ(command(), kNetworkChangeInProgress) << name;
  }
  EXPECT_EQ(s.relay_a.asked(), 0u);
  EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), *s.state->lock()->db), lan::LanConfig{});
}

TEST(LanStatusCommands, ABodyThatThrowsGivesItsLeaseBack) {
  Session s;
  bool ran = false;
  auto answer = network_command(s.app, "lan_sync", [&](AppState&) -> base::Result<int, std::string> {
    ran = true;
    throw std::runtime_error("walk crashed");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(answer.error(), "lan_sync blocking task failed");
  // No lease is held any more: a settings change applies at once.
  EXPECT_TRUE(s.state->lock()->network_activity->admit_change({}).apply_now);
}

TEST(LanStatusCommands, TheEntryProgressOfTheOpenProfile) {
  Session s;
  RootlessEntry entry;
  auto backend = s.state->lock();
  // Without a worker nothing is shown.
  EXPECT_EQ(rootless_status_progress(*backend, entry), std::nullopt);
  backend->worker = start_worker(*backend, backend->profile_dir, t::test_key(1), t::test_key(2));
  ASSERT_TRUE(backend->worker);

  ASSERT_TRUE(entry.gate.may_start(backend->profile_dir, entry.clock()));
  auto memory = messenger_gateway_client::proven_headers::ProvenHeaders::create({});
  memory->note_progress_height(990);
  memory->note_progress_target(1000);
  entry.gate.progress = messenger_app::face::testing::headers_view(memory);
  EXPECT_EQ(rootless_status_progress(*backend, entry),
            (lan::EntryProgressDto{.height = 990, .target = 1000}));

  // Finished, the gate still remembers the profile: nothing.
  entry.gate.finish(backend->profile_dir, RootlessOutcome::Settled, entry.clock());
  EXPECT_EQ(rootless_status_progress(*backend, entry), std::nullopt);
  // Forgotten, with a relay path for the own mailbox: nothing either.
  entry.gate.forget_unless_running();
  s.services.relays.swarm = std::vector<std::string>{"https://relay.test"};
  ASSERT_TRUE(
      messenger_store::put_blob(store_of(*backend->db), "my_mailbox", base::as_bytes("mb-own")));
  EXPECT_EQ(rootless_status_progress(*backend, entry), std::nullopt);
  // Another profile's running entry shows nothing for this one.
  s.services.relays.swarm = std::vector<std::string>{};
  ASSERT_TRUE(entry.gate.may_start(s.root.path() / "other", entry.clock()));
  entry.gate.progress = messenger_app::face::testing::headers_view(memory);
  EXPECT_NE(rootless_status_progress(*backend, entry),
            (lan::EntryProgressDto{.height = 990, .target = 1000}));
}

}  // namespace
}  // namespace app_lib
