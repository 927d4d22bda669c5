// Convergence of the open identities on one LAN configuration, on real profile databases: which
// identity is the source, what each target ends with, which workers refresh, the line told.
#include "app_lib/swarm_setup/swarm_convergence.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "app_lib/lan/lan_config.h"
#include "app_lib/testing/session_services_fake.h"
#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib {
namespace {

namespace t = messenger_app::testing;

std::string root_hex(uint8_t fill) {
  return base::to_hex(core_crypto::testing::filled_key(fill).public_key_bytes());
}

class NamedWorker final : public SessionWorker {
 public:
  explicit NamedWorker(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& profile_dir() const override { return dir_; }
  WipeHandle wipe_handle() override { return {}; }
  void publish(const RelayTarget&, std::string) override {}
  void refresh_mailbox() override {}
  std::shared_ptr<const messenger_app::face::CancellationFlags> stop_flag() const override {
    return flags_;
  }
  void accept_contact(std::string) override {}
  void decline_contact(std::string) override {}
  messenger_app::face::Receiver<KeyAcceptanceReply> accept_changed_key(std::string) override {
    return messenger_app::face::make_channel<KeyAcceptanceReply>().second;
  }
  SendRefusal send_msg(const RelayTarget&, std::string_view, std::string_view, std::string_view,
                       std::string_view, std::string_view, std::string_view) override {
    return std::nullopt;
  }
  SendRefusal send_file(const RelayTarget&, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view,
                        messenger_app::face::OutgoingFile) override {
    return std::nullopt;
  }
  SendRefusal retry_msg(const RelayTarget&, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view) override {
    return std::nullopt;
  }
  base::Result<MessageDeletion, std::string> delete_msg(std::string_view) override {
    return MessageDeletion();
  }
  void network_seen(bool, const RelayTarget&) override {}
  SendRefusal record_refused_send(std::string_view, std::string_view, std::string_view) override {
    return std::nullopt;
  }
  SendRefusal record_refused_file(
      std::string_view, std::string_view,
      const messenger_app::messaging::picked_content::Description&) override {
    return std::nullopt;
  }
  void sync(const RelayTarget&, std::string) override {}
  void sync_all(const RelayTarget&) override {}
  std::optional<messenger_app::face::Event> try_recv() override { return std::nullopt; }
  void group_send(const RelayTarget&, std::string, std::string, std::string,
                  std::string) override {}
  void group_send_file(const RelayTarget&, std::string, std::string, std::string,
                       messenger_app::face::OutgoingFile) override {}
  void group_sync(const RelayTarget&, std::string, base::SecretBytes) override {}
  void group_distribute(const RelayTarget&, std::string, std::string) override {}
  void group_rekey(const RelayTarget&, std::string, std::string) override {}
  void mls_create(const RelayTarget&, std::string_view, std::span<const std::string>) override {}
  void mls_send(const RelayTarget&, std::string, std::string, std::string) override {}
  void mls_remove(const RelayTarget&, std::string, std::string_view) override {}
  void publish_device_list(const RelayTarget&) override {}
  void md_register(const RelayTarget&) override {}
  void md_sync(const RelayTarget&) override {}
  void call_send(const RelayTarget&, std::string, std::string, std::string, std::string) override {}
  void cover_ping(const RelayTarget&, std::string) override {}
  void payment_balance(const messenger_relay_client::TransportConfig&, std::string,
                       std::string) override {}
  void payment_history(const messenger_relay_client::TransportConfig&, std::string,
                       std::string) override {}
  void resume_pending_sends(const RelayTarget&) override {}
  void resume_registration_confirms(const messenger_relay_client::TransportConfig&) override {}
  void registration_register(const RelayTarget&, std::string, std::string, bool, bool) override {}
  void registration_confirm_again(const messenger_relay_client::TransportConfig&, bool, bool,
                                  std::vector<std::string>, std::string, std::string) override {}
  void registration_resolve(const messenger_relay_client::TransportConfig&, std::string, bool,
                            std::string) override {}
  void registration_history(const messenger_relay_client::TransportConfig&, std::string,
                            std::string) override {}
  void retry_deactivation(const messenger_relay_client::TransportConfig&, std::string,
                          std::string) override {}
  void relay_stake(const messenger_relay_client::TransportConfig&, std::string,
                   std::vector<std::string>) override {}
  void relay_dereg(const messenger_relay_client::TransportConfig&, std::string,
                   std::vector<std::string>) override {}
  void rotate_identity(const RelayTarget&, std::string, std::string) override {}

 private:
  std::filesystem::path dir_;
  std::shared_ptr<messenger_app::face::CancellationFlags> flags_ =
      std::make_shared<messenger_app::face::CancellationFlags>();
};

messenger_store::EncryptedDb open_db(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return MUST(messenger_store::EncryptedDb::open(dir / "profile.db", t::test_key(7)));
}

// An unlocked active identity and standby identities, each with a database and, when asked, a
// worker named after it.
struct Identities {
  t::TempDir root;
  t::MemoryKeystore keystore;
  testing::RecordingServices services;
  Backend backend{root.path(), root.path() / "active", {}, keystore, services};
  std::vector<std::string> refreshed;

  explicit Identities(bool active_worker) {
    backend.db = open_db(root.path() / "active");
    if (active_worker) backend.worker = std::make_unique<NamedWorker>("active");
  }
  messenger_store::EncryptedDb& add_standby(const std::string& id, bool worker) {
    StandbySession& session = backend.standby.emplace_back();
    session.id = id;
    session.db = open_db(root.path() / id);
    if (worker) session.worker = std::make_unique<NamedWorker>(id);
    return *session.db;
  }
  // The convergence's own lines (the unlock hook may tell of the bootstrap file too).
  std::string converge() {
    ::testing::internal::CaptureStderr();
    converge_swarm_across_identities(backend, [&](SessionWorker& worker) {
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

void configure(messenger_store::EncryptedDb& db, const lan::LanConfig& record) {
  ASSERT_TRUE(lan::configure(db, record.registry_url, record.root_pubkey_hex, record.ca_path,
                             record.network));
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
  EXPECT_EQ(lan::load_cfg(*ids.backend.db), standby);
  for (auto& session : ids.backend.standby) {
    if (session.db) {
      EXPECT_EQ(lan::load_cfg(*session.db), standby) << session.id;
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
  EXPECT_EQ(lan::load_cfg(*ids.backend.db), expected);
  EXPECT_EQ(lan::load_cfg(other), expected);
  EXPECT_EQ(ids.refreshed, std::vector<std::string>{"other"});
}

TEST(SwarmConvergence, WithNoConfigurationAnywhereNothingIsWritten) {
  Identities ids(true);
  auto& standby = ids.add_standby("s", true);
  EXPECT_EQ(ids.converge(), "");
  EXPECT_EQ(lan::load_cfg(*ids.backend.db), lan::LanConfig{});
  EXPECT_EQ(lan::load_cfg(standby), lan::LanConfig{});
  EXPECT_TRUE(ids.refreshed.empty());
}

}  // namespace
}  // namespace app_lib
