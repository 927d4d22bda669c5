// Convergence of the open identities on one LAN configuration, on real profile databases: which
// identity is the source, what each target ends with, which workers refresh, the line told.
#include "app_lib/swarm_setup/swarm_convergence.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "app_lib/lan/lan_config.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/fake_worker.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib {
namespace {

namespace t = messenger_app::testing;

std::string root_hex(uint8_t fill) {
  return base::to_hex(core_crypto::testing::filled_key(fill).public_key_bytes());
}

messenger_app::face::Profile open_db(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return messenger_app::face::profile_over(
      MUST(messenger_store::EncryptedDb::open(dir / "profile.db", t::test_key(7))));
}

// An unlocked active identity and standby identities, each with a database and, when asked, a
// worker named after it.
struct Identities {
  t::TempDir root;
  t::MemoryKeystore keystore;
  testing::RecordingUnlockSteps services;
  Backend backend{root.path(), root.path() / "active", {}, keystore, services.session(), services};
  messenger_app::face::testing::WorkerFeed feed;
  std::vector<std::string> refreshed;

  explicit Identities(bool active_worker) {
    backend.db = open_db(root.path() / "active");
    if (active_worker)
      backend.worker = std::make_unique<messenger_app::face::testing::FakeWorker>("active", feed);
  }
  messenger_app::face::Profile& add_standby(const std::string& id, bool worker) {
    StandbySession& session = backend.standby.emplace_back();
    session.id = id;
    session.db = open_db(root.path() / id);
    if (worker)
      session.worker = std::make_unique<messenger_app::face::testing::FakeWorker>(id, feed);
    return *session.db;
  }
  // The convergence's own lines (the unlock hook may tell of the bootstrap file too).
  std::string converge() {
    ::testing::internal::CaptureStderr();
    converge_swarm_across_identities(backend, [&](messenger_app::face::Worker& worker) {
      refreshed.push_back(worker.profile_dir().string());
    });
    std::istringstream told(::testing::internal::GetCapturedStderr());
    std::string own;
    for (std::string line; std::getline(told, line);) {
      if (line.starts_with("[lan] swarm-converge")) own += line + "\n";
    }
    return own;
  }
};

void configure(messenger_app::face::Profile& db, const lan::LanConfig& record) {
  ASSERT_TRUE(lan::configure(messenger_app::face::core_session(), db, record.registry_url,
                             record.root_pubkey_hex, record.ca_path, record.network));
}

TEST(SwarmConvergence, EveryIdentityTakesTheFirstConfiguredOne) {
  Identities ids(true);
  const std::filesystem::path ca = ids.root.path() / "ca.pem";
  std::ofstream(ca) << "not read here";
  const lan::LanConfig standby{.registry_url = "https://registry.test",
                               .root_pubkey_hex = root_hex(1),
                               .ca_path = ca.string(),
                               .network = "ttav-closed"};
  ids.backend.standby.emplace_back().id = "unopened";  // no database: no source, no target
  configure(ids.add_standby("configured", true), standby);
  ids.add_standby("bare", false);

  EXPECT_EQ(ids.converge(), "[lan] swarm-converge: healed the swarm config on 2 identity DB(s)\n");
  EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), *ids.backend.db), standby);
  for (auto& session : ids.backend.standby) {
    if (session.db) {
      EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), *session.db), standby)
          << session.id;
    }
  }
  // The active identity differed and has a worker; the bare one has none; the source did not
  // differ.
  EXPECT_EQ(ids.refreshed, std::vector<std::string>{"active"});

  // Once converged nothing differs any more.
  ids.refreshed.clear();
  EXPECT_EQ(ids.converge(), "");
  EXPECT_TRUE(ids.refreshed.empty());
}

TEST(SwarmConvergence, TheActiveRecordWinsAndAMissingCaFileIsGivenAsNone) {
  Identities ids(false);
  const lan::LanConfig active{.registry_url = "https://active.test",
                              .root_pubkey_hex = root_hex(2),
                              .ca_path = (ids.root.path() / "deleted.pem").string(),
                              .network = "net-a"};
  configure(*ids.backend.db, active);
  auto& other = ids.add_standby("other", true);
  configure(other, {.registry_url = "https://other.test", .root_pubkey_hex = root_hex(3)});

  EXPECT_EQ(ids.converge(), "[lan] swarm-converge: healed the swarm config on 1 identity DB(s)\n");
  lan::LanConfig expected = active;
  expected.ca_path.clear();
  EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), *ids.backend.db), expected);
  EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), other), expected);
  EXPECT_EQ(ids.refreshed, std::vector<std::string>{"other"});
}

TEST(SwarmConvergence, WithNoConfigurationAnywhereNothingIsWritten) {
  Identities ids(true);
  auto& standby = ids.add_standby("s", true);
  EXPECT_EQ(ids.converge(), "");
  EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), *ids.backend.db), lan::LanConfig{});
  EXPECT_EQ(lan::load_cfg(messenger_app::face::core_session(), standby), lan::LanConfig{});
  EXPECT_TRUE(ids.refreshed.empty());
}

}  // namespace
}  // namespace app_lib
