// The registration commands called through the dispatcher with JSON, as the page calls them,
// over a real SQLCipher profile whose jobs go to a recording worker; the live price against a
// loopback chain gateway; the developer's simulated registration in the profile list.
#include <gtest/gtest.h>

#include "app_lib/registration/registration_commands.h"
#include "bindings_fixture.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/registration.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"

namespace app_lib::commands {
namespace {

using testing::kLocked;
using testing::kNull;
using Answer = std::pair<bool, std::string>;
namespace reg = messenger_registration;

Answer registration_refusal(std::string_view text) { return {false, std::string(text)}; }

// Exactly 64 hex digits in both cases of letter. Tests cut off the first digit to get 63, or add a
// "g" to that to get the right length with a wrong character.
constexpr std::string_view kConfirmTxid =
    "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";

// Commands go in as JSON through run and walk, and their effect is read from the recorded jobs or
// straight from the profile store. Tests that expect jobs open an identity first, then set the
// gateways, since many commands refuse without one.
class RegistrationBindings : public testing::BindingsFixture {
 protected:
  // An open identity of `kind` (made without a password) with a recording worker.
  void open_identity(std::string kind) {
    // The profile has to be open before the worker is started on its backend. The state lock taken
    // next is held to the end of the function, so the worker is put in place under it.
    unlock(kind);
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
  }
  // Dereferences the open profile, so an identity must have been opened first. The state lock is
  // held just while the reference is taken.
  messenger_app::face::Profile& db() { return *state->lock()->db; }
  // Writes the settings directly to the store, past the commands and their address checks. Both
  // keys are written each time, so a call with one address also empties the backup.
  void gateways(std::string primary, std::string backup = "") {
    MUST(messenger_store::put_blob(store_of(db()), "reg_gateway_url", base::as_bytes(primary)));
    MUST(messenger_store::put_blob(store_of(db()), "reg_gateway_url_backup",
                                   base::as_bytes(backup)));
  }
  // The jobs posted so far as "kind relay field…", then forgets them.
  std::vector<std::string> take_jobs() {
    std::vector<std::string> jobs;
    for (const auto& job : services.workers.jobs) {
      std::string line = job.job + " [" + job.relay + "]";
      for (const auto& field : job.fields) line += " " + field;
      jobs.push_back(line);
    }
    // Clearing here lets each later comparison list just the jobs posted since the last call.
    services.workers.jobs.clear();
    return jobs;
  }
};

// The prices are the rows that work without an open profile: the plain price is answered as it
// stands, and the live one falls back to built-in amounts and says so in source.
TEST_F(RegistrationBindings, LockedProfileAnswers) {
  walk({
      {"registration_status", "{}", kLocked},
      {"register", R"({"layer":"open","network":"testnet"})", kLocked},
      {"registration_confirm_again", R"({"txid":"x"})", kLocked},
      {"resolve_registration", R"({"byCommitment":false,"key":"k"})", kLocked},
      {"request_registration_history", "{}", kLocked},
      // The password is checked first, and no profile here skipped it.
      {"retry_deactivation", "{}", registration_refusal("нужен пароль для подтверждения оплаты")},
      {"registration_price", "{}",
       {true, R"({"open":1,"private_light":2,"private_max":4,"currency":"TAV"})"}},
      {"registration_price_live", "{}",
       {true, R"({"findability_sat":200000000,"ghost_sat":400000000,"source":"fallback"})"}},
  });
  EXPECT_TRUE(services.workers.jobs.empty());
}

TEST_F(RegistrationBindings, StatusLabelsOfBothLayers) {
  open_identity("open");
  EXPECT_EQ(run("registration_status", "{}"),
            (Answer{true, R"x({"open":"локально (не на цепи)","private":"локально (не на цепи)",)x"
                          R"x("registered":false})x"}));
  // Marks the open layer as registered, as the second status shows, and leaves the private one for
  // the row saved below.
  ASSERT_TRUE(registration().simulate_registered(db(), false));
  // The private layer gets a failed row. Its reason "x" does not reach the label, which is a plain
  // error word, and registered stays true because the open layer is registered.
  reg::Registration failed{.layer = reg::Layer::Private,
                           .status = {reg::RegistrationStatus::Failed{reg::FailureReason::other("x")}},
                           .fee = 4};
  MUST(messenger_store::save_registration(store_of(db()), failed));
  EXPECT_EQ(run("registration_status", "{}"),
            (Answer{true, R"({"open":"зарегистрирован ✓","private":"ошибка","registered":true})"}));
}

TEST_F(RegistrationBindings, RegisterChecksTheLayerAndPostsTheJob) {
  open_identity("private");
  // Each row gets one check further. A layer that differs from the identity is refused first; a
  // password of the wrong type fails while the arguments are read; "v2" with a null password
  // passes as the private layer and stops at the missing gateway.
  walk({
      {"register", R"({"layer":"open","network":"testnet"})",
       registration_refusal("слой публикации не совпадает с запечатанным типом личности")},
      {"register", R"({"layer":"v2","network":"testnet","password":7})",
       {false, "invalid args `password` for command `register`: expected a string, found a "
               "number (at byte 0)"}},
      {"register", R"({"layer":"v2","network":"testnet","password":null})",
       registration_refusal("не настроен шлюз регистрации (вкладка Настройки)")},
  });
  EXPECT_TRUE(services.workers.jobs.empty());
  gateways("http://127.0.0.1:9");
  // The layer is accepted with spaces and in capitals. The fields that follow the relay brackets
  // are the gateway, the network and two flags.
  EXPECT_EQ(run("register", R"({"layer":" PRIVATE ","network":"regtest"})"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{
                             "registration-register [] http://127.0.0.1:9 regtest true false"}));
  // With no relay of its own saved, the record's documents go where its mail goes: the swarm.
  services.relays.swarm = std::vector<std::string>{"https://swarm.example"};
  EXPECT_EQ(run("register", R"({"layer":"private","network":"regtest"})"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"registration-register [https://swarm.example] "
                                                   "http://127.0.0.1:9 regtest true false"}));
}

TEST_F(RegistrationBindings, AGhostIdentityRegistersTheShieldedPrivateLayer) {
  open_identity("ghost");
  gateways("http://127.0.0.1:9");
  // For a ghost identity "max" is accepted as the layer. The job differs from that of a private
  // identity in its last flag, which is true here and false there.
  EXPECT_EQ(run("register", R"({"layer":"max","network":"testnet"})"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{
                             "registration-register [] http://127.0.0.1:9 testnet true true"}));
}

TEST_F(RegistrationBindings, ASimulatedRegistrationIsStoredAndListed) {
  open_identity("open");
  ProfileRegistry registry;
  // The profile must be in the saved list beforehand, because the end of the test looks up
  // "default" and reads its registered flag.
  registry.profiles.push_back({.id = "default", .label = "me", .network = "testnet"});
  save(registry);
  // Both "0" and an empty value leave the simulation off, so the call goes the normal way and
  // stops at the missing gateway. The guard lives for one pass of the loop.
  for (const char* off : {"0", ""}) {
    messenger_app::testing::EnvGuard simulate("TAVRIN_DEV_SIMULATE_REG", off);
    EXPECT_EQ(run("register", R"({"layer":"open","network":"testnet"})"),
              registration_refusal("не настроен шлюз регистрации (вкладка Настройки)"));
  }
  // With "1" the same call succeeds although no gateway is set, and no job is posted. The guard
  // has to stay in scope while the command runs.
  messenger_app::testing::EnvGuard simulate("TAVRIN_DEV_SIMULATE_REG", "1");
  EXPECT_EQ(run("register", R"({"layer":"open","network":"testnet"})"), kNull);
  EXPECT_TRUE(services.workers.jobs.empty());
  // The result is checked in two places that must agree: the registration row in the profile store
  // and the flag in the profile list, which is read anew.
  const auto row =
      MUST(messenger_store::load_registration_or_default(store_of(db()), reg::Layer::Open, 1, 4));
  EXPECT_TRUE(std::holds_alternative<reg::RegistrationStatus::Registered>(row.status.value));
  EXPECT_TRUE(read_registry(app_lib::testing::core_profiles(), keystore, root())
                  .find("default")
                  ->registered);
}

TEST_F(RegistrationBindings, ConfirmAgainChecksTheTxidAndChoosesTheGateways) {
  open_identity("open");
  // With the primary empty, an open identity uses the backup, which is the address found at the
  // end of the job below.
  gateways("", "https://backup.example");
  const std::string padded = "  " + std::string(kConfirmTxid) + " ";
  // Three ways to fail the same check: far too short, 63 digits, and 64 characters ending in "g".
  // The strings behind c_str() are temporaries that last until the end of this whole statement,
  // and so through the walk.
  walk({
      {"registration_confirm_again", R"({"txid":"abc"})",
       registration_refusal("txid подтверждения — 64 шестнадцатеричных знака")},
      {"registration_confirm_again", (R"({"txid":")" + std::string(kConfirmTxid.substr(1)) + "\"}").c_str(),
       registration_refusal("txid подтверждения — 64 шестнадцатеричных знака")},
      {"registration_confirm_again",
       (R"({"txid":")" + std::string(kConfirmTxid.substr(1)) + "g\"}").c_str(),
       registration_refusal("txid подтверждения — 64 шестнадцатеричных знака")},
  });
  // Spaces around the txid are dropped before its length is checked, and the job carries it with
  // its mixed case unchanged.
  EXPECT_EQ(run("registration_confirm_again", R"({"txid":")" + padded + "\"}"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"registration-confirm-again [] false false "
                                                   "Testnet " +
                                                   std::string(kConfirmTxid) +
                                                   " https://backup.example"}));
}

TEST_F(RegistrationBindings, AGhostIdentityConfirmsThroughItsPrimaryGatewayOnly) {
  open_identity("ghost");
  gateways("", "https://backup.example");
  // The same settings that work for an open identity are refused here: a ghost identity does not
  // fall back to the backup.
  EXPECT_EQ(run("registration_confirm_again", R"({"txid":")" + std::string(kConfirmTxid) + "\"}"),
            registration_refusal("не настроен шлюз регистрации (вкладка Настройки)"));
  // With both set, the job names the primary alone, without its spaces, and both flags are true
  // where an open identity has false.
  gateways(" https://primary.example ", "https://backup.example");
  EXPECT_EQ(run("registration_confirm_again", R"({"txid":")" + std::string(kConfirmTxid) + "\"}"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"registration-confirm-again [] true true "
                                                   "Testnet " +
                                                   std::string(kConfirmTxid) +
                                                   " https://primary.example"}));
}

TEST_F(RegistrationBindings, LookupsHistoryAndDeactivationPostTheirJobs) {
  open_identity("open");
  // The string "true" is not taken for a boolean. The other rows pass argument reading and stop at
  // the missing gateway; history words that refusal differently from the other two. Deactivation
  // gets past its password check because this identity was made without one.
  walk({
      {"resolve_registration", R"({"byCommitment":"true","key":"k"})",
       {false, "invalid args `byCommitment` for command `resolve_registration`: expected a "
               "boolean, found a string (at byte 0)"}},
      {"resolve_registration", R"({"byCommitment":true,"key":"k"})",
       registration_refusal("не настроен шлюз регистрации (вкладка Настройки)")},
      {"request_registration_history", "{}", registration_refusal("не настроен шлюз (вкладка Настройки)")},
      {"retry_deactivation", "{}", registration_refusal("не настроен шлюз регистрации (вкладка Настройки)")},
  });
  EXPECT_TRUE(services.workers.jobs.empty());
  gateways("https://gw.example");
  // The same commands now succeed. A null password counts as none, just like the absent one above,
  // and both kinds of key are passed on as given.
  walk({
      {"resolve_registration", R"({"byCommitment":true,"key":"abcd"})", kNull},
      {"resolve_registration", R"({"byCommitment":false,"key":"tb1qxyz"})", kNull},
      {"request_registration_history", "{}", kNull},
      {"retry_deactivation", R"({"password":null})", kNull},
  });
  EXPECT_EQ(take_jobs(),
            (std::vector<std::string>{"registration-resolve [] https://gw.example true abcd",
                                      "registration-resolve [] https://gw.example false tb1qxyz",
                                      "registration-history [] Testnet https://gw.example",
                                      "retry-deactivation [] Testnet https://gw.example"}));
}

TEST_F(RegistrationBindings, ResumingPostsTheSendsThenTheConfirmations) {
  open_identity("open");
  // The lock is a temporary that lasts to the end of the statement, so the function runs entirely
  // under it.
  resume_registration_confirms(*state->lock());
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"resume-pending-sends []",
                                                   "resume-registration-confirms []"}));
  // Without a worker, resuming must do nothing and must not fail; the empty list after it confirms
  // that no job was posted.
  state->lock()->worker.reset();
  resume_registration_confirms(*state->lock());
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(RegistrationBindings, TheLivePriceFromTheChainWithinItsCeilings) {
  open_identity("open");
  messenger_gateway_client::testing::FakeGateway gateway;
  // The gateway presents itself as testnet with the genesis hash of the accepted test chain. This
  // answer stays in place for both price queries below.
  gateway.answer_json("/server/info",
                      messenger_gateway_client::testing::server_info_body(
                          "testnet", messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex));
  gateways(gateway.base());
  // The first fee lies above its ceiling and the second below: 3000000000 is cut to 2000000000,
  // while 350000000 passes unchanged, and source is "live".
  gateway.answer_json("/network/params",
                      R"({"network":"testnet","activation_height":0,"tip_height":10,"active":true,)"
                      R"("min_fee_find_sat":3000000000,)"
                      R"("min_fee_ghost_sat":350000000})");
  EXPECT_EQ(run("registration_price_live", "{}"),
            (Answer{true, R"({"findability_sat":2000000000,"ghost_sat":350000000,"source":"live"})"}));
  EXPECT_EQ(messenger_store::get_text(store_of(db()), "reg_gateway_active"), gateway.base());

  // Now the parameters are marked inactive, so their fees of 300 are ignored and the fallback
  // amounts are returned.
  gateway.answer_json("/network/params", R"({"network":"testnet","activation_height":0,"tip_height":10,"active":false,)"
                      R"("min_fee_find_sat":300,"min_fee_ghost_sat":300})");
  // Overwrites the address noted by the first query. Without this the last check would pass on the
  // old value; with it, the check shows that the second query noted the gateway again even though
  // the price fell back.
  MUST(messenger_store::put_blob(store_of(db()), "reg_gateway_active",
                                 base::as_bytes(std::string("x"))));
  EXPECT_EQ(run("registration_price_live", "{}"),
            (Answer{true, R"({"findability_sat":200000000,"ghost_sat":400000000,"source":"fallback"})"}));
  EXPECT_EQ(messenger_store::get_text(store_of(db()), "reg_gateway_active"), gateway.base());
}

}  // namespace
}  // namespace app_lib::commands
