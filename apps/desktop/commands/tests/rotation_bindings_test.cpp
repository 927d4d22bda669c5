// The identity-rotation commands called through the dispatcher with JSON, as the page calls
// them, over a real SQLCipher profile and loopback chain gateways that list and prove records
// as the real one does; the rotation job goes to a recording worker.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app_lib/background_tasks.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/registration/identity_rotation.h"
#include "base/encoding.h"
#include "bindings_fixture.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/chain_walks.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/record_chain.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/record.h"
#include "messenger_store/kv.h"

// Its own namespace: the test program is compiled in batches whose files share file-local names.
namespace app_lib::commands::rotation_bindings {
namespace {

namespace face = messenger_app::face;
using messenger_gateway_client::testing::RecordChain;
using testing::kLocked;
using testing::kNull;
using Answer = std::pair<bool, std::string>;

const std::string kClosedPort = "http://127.0.0.1:1";

Answer refused(std::string_view text) { return {false, std::string(text)}; }

// Sets an environment variable for the life of the guard; tests run one to a process.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};
Answer number(uint32_t n) { return {true, std::to_string(n)}; }

class RotationBindings : public testing::BindingsFixture {
 protected:
  RotationBindings() {
    // The test process's accepted chain, which the first call installs.
    chain.answer(
        "/server/info",
        {.body = messenger_gateway_client::testing::server_info_body(
             "testnet", messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex)});
  }
  messenger_app::face::Profile& db() { return *state->lock()->db; }
  void give_worker() {
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
  }
  void put(std::string_view key, base::ByteView value) {
    MUST(messenger_store::put_blob(store_of(db()), key, value));
  }
  std::optional<base::Bytes> blob(std::string_view key) {
    return MUST(messenger_store::read_blob(store_of(db()), key));
  }
  void gateways(std::string primary, std::string backup = "") {
    MUST(registration().save_gateway(db(),
                                     {.url = std::move(primary), .backup_url = std::move(backup)}));
  }
  bool pending() { return face::core_session().rotation().rotation_recovery_pending(db()); }

  // What a registration at 0 rotated once leaves on the chain: 0 revoked, 1 taken.
  void rotated_once() {
    for (uint32_t n : {0u, 1u}) {
      const auto at = MUST(face::core_session().rotation().open_commitment_at(db(), n));
      messenger_registration::record::OnchainRecord open{
          messenger_registration::record::OnchainRecord::Open{.commitment = at.commitment}};
      chain.put_record(
          base::to_hex(at.commitment),
          base::to_hex(messenger_registration::record::op_return_script(open.encode())));
    }
    const auto zero = MUST(face::core_session().rotation().open_commitment_at(db(), 0));
    chain.put_record(base::to_hex(zero.commitment),
                     MUST(face::core_session().rotation().signed_tombstone_op_return_hex(
                         db(), zero.commitment, 0)));
  }
  size_t asked() const { return chain.paths().size(); }

  RecordChain chain;
};

TEST_F(RotationBindings, AcknowledgementsClearWhatAWalkNoted) {
  walk({{"acknowledge_identity_keys_revoked", "{}", kLocked},
        {"acknowledge_identity_number_understated", "{}", kLocked}});
  unlock("open");
  put(messenger_app::testing::kRotationKeysRevokedKey, base::Bytes{1});
  EXPECT_TRUE(face::core_session().rotation().rotation_keys_revoked(db()));
  walk({{"acknowledge_identity_keys_revoked", "{}", kNull}});
  EXPECT_EQ(blob(messenger_app::testing::kRotationKeysRevokedKey), base::Bytes{0});

  // No backup hint (or one of another length): four zero bytes are acknowledged.
  for (auto hint : {std::optional<base::Bytes>{}, std::optional<base::Bytes>{{0, 9}}}) {
    if (hint) put(messenger_app::testing::kRotationBackupHintKey, *hint);
    walk({{"acknowledge_identity_number_understated", "{}", kNull}});
    EXPECT_EQ(blob(messenger_app::testing::kRotationUnderstatedSeenKey), base::Bytes({0, 0, 0, 0}));
  }
  // A backup that says 5 while a finished walk stored 2: noticed, then acknowledged.
  put(messenger_app::testing::kRotationBackupHintKey, base::Bytes{0, 0, 0, 5});
  put(messenger_app::testing::kRotationIndexKey, base::Bytes{0, 0, 0, 2});
  put(messenger_app::testing::kRotationRecoveryPendingKey, base::Bytes{0});
  EXPECT_TRUE(face::core_session().rotation().rotation_number_understated(db()));
  walk({{"acknowledge_identity_number_understated", "{}", kNull}});
  EXPECT_EQ(blob(messenger_app::testing::kRotationUnderstatedSeenKey), base::Bytes({0, 0, 0, 5}));
  EXPECT_FALSE(face::core_session().rotation().rotation_number_understated(db()));
}

// What the store refuses of an acknowledgement reaches the page in its own words, and the mark
// stays for the next try, which then clears it.
TEST_F(RotationBindings, TheStoresRefusalOfAnAcknowledgementIsAnswered) {
  unlock("open");
  face::testing::FakeSession session;
  services.face_session = &session;
  session.fake_rotation.keys_revoked = true;
  session.fake_rotation.number_understated = true;
  const struct {
    const char* command;
    const char* write;
    bool face::testing::FakeRotation::*mark;
  } cases[] = {
      {"acknowledge_identity_keys_revoked", "acknowledge_rotation_keys_revoked",
       &face::testing::FakeRotation::keys_revoked},
      {"acknowledge_identity_number_understated", "acknowledge_rotation_number_understated",
       &face::testing::FakeRotation::number_understated},
  };
  for (const auto& c : cases) {
    session.fake_rotation.refusals = {{c.write, "database is locked"}};
    walk({{c.command, "{}", refused("database is locked")}});
    EXPECT_TRUE(session.fake_rotation.*c.mark) << c.command;
    session.fake_rotation.refusals.clear();
    walk({{c.command, "{}", kNull}});
    EXPECT_FALSE(session.fake_rotation.*c.mark) << c.command;
  }
  services.face_session = nullptr;
}

TEST_F(RotationBindings, RotateIdentityPostsTheJobWithThePrimaryGateway) {
  unlock("open");
  // The profile was made without a password: the check passes, but there is no worker.
  walk({{"rotate_identity", R"({"network":"testnet"})", kLocked}});
  give_worker();
  walk({{"rotate_identity", R"({"network":"testnet","password":null})",
         refused(kRotationNoGateway)}});
  gateways("  ");
  walk({{"rotate_identity", R"({"network":"testnet"})", refused(kRotationNoGateway)}});
  EXPECT_TRUE(services.workers.jobs.empty());

  gateways("https://gw.example", "https://backup.example");
  // No relay of its own is saved: the new identity is published where its mail goes, the first
  // relay of its mailbox's swarm.
  ASSERT_EQ(state->lock()->relay_target().relay, "");
  services.relays.swarm = std::vector<std::string>{"https://swarm.example"};
  walk({{"rotate_identity", R"({"network":"mainnet-as-given"})", kNull}});
  ASSERT_EQ(services.workers.jobs.size(), 1u);
  EXPECT_EQ(services.workers.jobs[0],
            (app_lib::testing::RecordedJob{.job = "rotate-identity",
                                           .dir = root().filename().string(),
                                           .relay = "https://swarm.example",
                                           .fields = {"mainnet-as-given", "https://gw.example"}}));
}

TEST_F(RotationBindings, WithoutAPendingRecoveryTheStoredNumberIsAnswered) {
  walk({{"recover_identity_rotation", "{}", kLocked}});
  unlock("open");
  gateways(chain.base());
  walk({{"recover_identity_rotation", "{}", number(0)}});
  put(messenger_app::testing::kRotationIndexKey, base::Bytes{0, 0, 0, 3});
  walk({{"recover_identity_rotation", "{}", number(3)}});
  EXPECT_EQ(asked(), 0u);

  // Even that needs the network gate open; while a settings change holds it, the background
  // retry does nothing either.
  auto change = state->lock()->network_activity->admit_change({}).apply_now;
  ASSERT_TRUE(change);
  walk({{"recover_identity_rotation", "{}", refused(kNetworkChangeInProgress)}});
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  retry_pending_identity_rotation(app);
  ASSERT_TRUE(wait_for_background_tasks(std::chrono::seconds(20)));
  EXPECT_TRUE(pending());
  EXPECT_EQ(asked(), 0u);
}

TEST_F(RotationBindings, APendingRecoveryWalksTheGatewaysInTurn) {
  unlock("open");
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  {
    // A bootstrap file that is refused names no gateway, and the profile has none of its own.
    ScopedEnv refused_file("TAVRIN_BOOTSTRAP_FILE", (root() / "absent.json").string());
    walk({{"recover_identity_rotation", "{}", refused(kRotationGatewayMissing)}});
  }
  EXPECT_TRUE(pending());
  EXPECT_EQ(asked(), 0u);

  // The primary does not answer; the backup shows the identity rotated once.
  rotated_once();
  gateways(kClosedPort, chain.base());
  services.calls.clear();
  walk({{"recover_identity_rotation", "{}", number(1)}});
  EXPECT_FALSE(pending());
  EXPECT_EQ(face::core_session().rotation().rotation_index(db()), 1u);
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"remember-pins", "resume-confirms without worker",
                                      "publish-mailbox"}));

  // A second call finds the mark settled and asks no gateway.
  const size_t after_walk = asked();
  walk({{"recover_identity_rotation", "{}", number(1)}});
  EXPECT_EQ(asked(), after_walk);

  // No gateway answers about a number: unavailable, the mark stays and nothing is stored.
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  put(messenger_app::testing::kRotationIndexKey, base::Bytes{0, 0, 0, 0});
  chain.answer(
      "/registrations/commitment/" +
          base::to_hex(
              MUST(face::core_session().rotation().open_commitment_at(db(), 1)).commitment),
      {.status = 503, .body = "busy"});
  walk({{"recover_identity_rotation", "{}", refused(kRotationUnavailable)}});
  EXPECT_TRUE(pending());
  EXPECT_EQ(face::core_session().rotation().rotation_index(db()), 0u);
}

// An onion-only account's recovery walk asks its gateways only through the program's onion proxy
// (a SOCKS5 stand-in on loopback that passes the request on): without one it asks none and the
// rotation stays unrecovered.
TEST_F(RotationBindings, AnOnionOnlyAccountsRecoveryWalksOnlyThroughTheOnionProxy) {
  unlock("max");
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  rotated_once();
  gateways(chain.base());
  walk({{"recover_identity_rotation", "{}", refused(kRotationUnavailable)}});
  EXPECT_TRUE(pending());
  EXPECT_EQ(asked(), 0u);

  auto socks = std::make_shared<http::testing::SocksLog>();
  http::testing::LoopbackServer proxy(
      http::testing::socks5_handler(socks, [socks](http::testing::Connection& c) {
        http::testing::relay_to(socks->targets().back().port)(c);
      }));
  state->lock()->arti.emplace("socks5h://127.0.0.1:" + std::to_string(proxy.port()), [] {});
  walk({{"recover_identity_rotation", "{}", number(1)}});
  EXPECT_FALSE(pending());
  const auto targets = socks->targets();
  ASSERT_FALSE(targets.empty());
  for (const auto& target : targets)
    EXPECT_TRUE(chain.base().ends_with(":" + std::to_string(target.port))) << target.port;
  EXPECT_EQ(asked(), targets.size());
  state->lock()->arti.reset();
}

TEST_F(RotationBindings, TheFilesGatewaysComeFirstAndEachIsAskedOnce) {
  unlock("open");
  using messenger_app::face::BootstrapState;
  messenger_registration::bootstrap::TavrinBootstrapV1 file;
  for (const char* base : {"https://gw1.example", "https://gw2.example/", "https://gw1.example"})
    file.gateways.push_back({.url = base, .operator_name = "op"});
  const BootstrapState settled = face::testing::accepted_bootstrap(file, false);

  // The file's gateways in file order (one per base), then the profile's own it does not name.
  gateways("https://gw2.example", chain.base());
  EXPECT_EQ(rotation_recovery_gateways(face::core_session(), db(), settled),
            (std::vector<std::string>{"https://gw1.example", "https://gw2.example", chain.base()}));
  // Without a settled file only the profile's own are asked: primary, then backup.
  EXPECT_EQ(rotation_recovery_gateways(face::core_session(), db(),
                                       BootstrapState{BootstrapState::NotInBuild{}}),
            (std::vector<std::string>{"https://gw2.example", chain.base()}));
  gateways("");
  EXPECT_TRUE(rotation_recovery_gateways(face::core_session(), db(),
                                         BootstrapState{BootstrapState::NotInBuild{}})
                  .empty());
}

TEST_F(RotationBindings, AWalkGivesUpWhenItsProfileIsLockedOrSwitched) {
  unlock("open");
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  rotated_once();

  RotationWalkProfile active(app, root());
  bool read = false;
  ASSERT_TRUE(active
                  .with_db_handle([&read](messenger_app::face::Profile& db) {
                    read = face::core_session().rotation().rotation_recovery_pending(db);
                  })
                  .has_value());
  EXPECT_TRUE(read);

  // Another profile is active now: its store is not lent, and nothing is stored into it.
  RotationWalkProfile other(app, root() / "profiles" / "elsewhere");
  auto walked = face::core_session().rotation().recover_rotation_index(
      other, chain.base(), messenger_app::face::TransportConfig{}, {});
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().kind, face::RotationRecoveryError::Kind::NotEstablished);
  EXPECT_EQ(walked.error().text,
            "номер смены ключа не установлен: " + std::string(kRotationProfileGone));
  EXPECT_TRUE(pending());
  EXPECT_EQ(asked(), 0u);

  lock_backend(*state->lock());
  bool lent = false;
  auto locked = active.with_db_handle([&lent](messenger_app::face::Profile&) { lent = true; });
  ASSERT_FALSE(locked.has_value());
  EXPECT_FALSE(lent);
  EXPECT_EQ(page_refusal(locked.error()), kRotationProfileGone);
}

TEST_F(RotationBindings, TheBackgroundRetryWalksOnItsOwnThread) {
  unlock("open");
  rotated_once();
  gateways(chain.base());
  // Nothing pending: the thread ends at once without asking. The profile's store is touched
  // here only while no retry runs, as its connection is the session's, used under its lock.
  retry_pending_identity_rotation(app);
  ASSERT_TRUE(wait_for_background_tasks(std::chrono::seconds(20)));
  EXPECT_EQ(asked(), 0u);
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  retry_pending_identity_rotation(app);
  ASSERT_TRUE(wait_for_background_tasks(std::chrono::seconds(20)));
  EXPECT_FALSE(pending());
  EXPECT_EQ(face::core_session().rotation().rotation_index(db()), 1u);
}

// The program quits while a retry waits on a gateway that does not answer: stopped with the
// background tasks, the retry gives way long before its request's time-out, leaves the recovery
// pending and holds nothing of the session once the wait says so.
TEST_F(RotationBindings, AStoppedRetryGivesWayWhileItsGatewayHangs) {
  unlock("open");
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> arrived{0};
  messenger_gateway_client::testing::FakeGateway hanging;
  hanging.observe([&](const auto&) {
    ++arrived;
    (void)answered.wait_for(std::chrono::seconds(30));
  });
  gateways(hanging.base());
  MUST(face::core_session().rotation().mark_rotation_recovery_pending(db()));
  const long holders = state.use_count();
  retry_pending_identity_rotation(app);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(arrived.load(), 0);
  EXPECT_FALSE(wait_for_background_tasks(std::chrono::milliseconds(200)));

  stop_background_tasks();
  EXPECT_TRUE(wait_for_background_tasks(std::chrono::seconds(5)));
  answer.set_value();
  EXPECT_TRUE(pending());
  EXPECT_EQ(state.use_count(), holders);
}

}  // namespace
}  // namespace app_lib::commands::rotation_bindings
