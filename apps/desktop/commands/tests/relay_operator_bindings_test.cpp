// The relay operator's commands called through the dispatcher with JSON, as the page calls
// them, over a real SQLCipher profile: enrolment with a personal relay, the service key
// address, the relay's binding code, the relay's status and the stake preview against a
// stand-in gateway on 127.0.0.1, and the stake and deregistration payments, whose jobs go to a
// recording worker.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "bindings_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/json_value.h"
#include "messenger_onchain_pay/pay_network.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_store/kv.h"
#include "operator_gateway.h"

namespace app_lib::commands {
namespace {

namespace face = messenger_app::face;
namespace wizard = messenger_app::relay_wizard;

// Where the profile keeps the personal relay's invite token and its enrollment.
constexpr std::string_view kInviteTokenKey = "personal_relay_invite_token";
// Holds one JSON object with the relay's base address and its token, while the token is also kept
// alone under the key above. One enrolment has to write both, so that they name the same relay.
constexpr std::string_view kEnrollmentKey = "personal_relay_enrollment";

// Where the profile keeps the binding code of its relay.
constexpr std::string_view kRelayBindingKey = "relay_binding_v1";
using messenger_app::testing::JsonValue;
using testing::kLocked;
using testing::kNull;
using Answer = std::pair<bool, std::string>;

// Builds the whole answer of a refused command, so that one comparison checks both the failure
// flag and the exact text shown on the page.
Answer refusal_of(std::string_view text) { return {false, std::string(text)}; }

// Makes an invite from any text, well formed or not: the prefix of 13 characters, then the text in
// URL-safe base64 without padding. Nothing is checked here, so the refusal tests can wrap broken
// JSON in a sound envelope.
std::string invite_of(const std::string& json) {
  return "tavrin:relay#" + base::to_base64(base::as_bytes(json), base::Base64::UrlUnpadded);
}

// Puts the helpers for an opened profile on top of the shared fixture. A test calls
// open_identity() before the others, as they all reach the profile's store through db().
class RelayOperatorBindings : public testing::BindingsFixture {
 protected:
  // Unlocks a profile of the kind "open" and gives the session a worker with two fixed test keys.
  // The backend guard taken here lives until the function returns.
  void open_identity() {
    unlock("open");
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
  }
  // Dereferences the session's store, so the profile has to be unlocked first, and the reference
  // is good only while it stays so. The guard itself is gone once this returns.
  messenger_app::face::Profile& db() { return *state->lock()->db; }
  // A key that was never written reads as empty text, which is how the tests below show that
  // nothing was stored.
  std::string blob(std::string_view key) { return messenger_store::get_text(store_of(db()), key); }
  // Saves both addresses together. Leaving out the second one stores an empty backup, so a call
  // with a single address also drops a backup set earlier in the test.
  void set_gateways(std::string primary, std::string backup = "") {
    MUST(registration().save_gateway(db(),
                                     {.url = std::move(primary), .backup_url = std::move(backup)}));
  }
  // The profile's own testnet receiving address. It is asked for anew at each use, and the tests
  // rely on getting the same one each time.
  std::string payout() { return MUST(wallet().payment_receive_address(db(), "testnet")); }
  // Derives a testnet address from the profile's payment seed, which gives the binding test a
  // well-formed one without a literal. The seed is kept in a local because the derivation reads it
  // through a view.
  std::string key_address(uint32_t index) {
    face::PaymentSeed seed = MUST(wallet().payment_seed(db()));
    return MUST(messenger_onchain_pay::derive_address(
                    seed.view(), messenger_onchain_pay::PayNetwork::Testnet, 1, index))
        .text;
  }
};

// The code and the address "x" are malformed, yet the answer is about the lock: the commands look
// at the session before they look at what the text holds.
TEST_F(RelayOperatorBindings, LockedProfileAnswersLocked) {
  walk({
      {"enroll_relay", R"({"invite":"tavrin:relay#e30"})", kLocked},
      {"relay_bind_code", R"({"code":"x"})", kLocked},
      {"relay_service_key", "{}", kLocked},
      {"relay_service_address_bind", R"({"address":"x"})", kLocked},
      {"my_relay_status", "{}", kLocked},
      {"relay_stake_prepare", "{}", kLocked},
  });
}

// The refusals follow the stages of reading an invite: the prefix, then base64 and JSON, then the
// two members, then the scheme of the address. A member of the wrong type, a blank one and a top
// level that is not an object all count as missing.
TEST_F(RelayOperatorBindings, EnrolmentInviteRefusals) {
  open_identity();
  // Sound in every part. Its 13-character prefix is cut off below and an upper-case one put in its
  // place, so the letter case is the single reason for that refusal.
  const std::string good = invite_of(R"({"url":"https://relay.example","enroll":"tok"})");
  std::string padded = invite_of(R"({"url":"https://relay.example","enroll":"tk"})");
  ASSERT_NE(padded.size() % 4, 0u);
  padded += std::string(4 - (padded.size() - 13) % 4, '=');
  struct Case {
    std::string invite;
    std::string_view refusal;
  } cases[] = {
      {"TAVRIN:relay#" + good.substr(13), "это не приглашение tavrin:relay#"},
      {"https://relay.example", "это не приглашение tavrin:relay#"},
      {padded, "повреждённое приглашение"},
      {"tavrin:relay#!!!", "повреждённое приглашение"},
      {invite_of("not json"), "повреждённое приглашение"},
      {invite_of(R"({"url":7,"enroll":"tok"})"), "в приглашении нет адреса/токена"},
      {invite_of(R"({"url":"https://relay.example","enroll":"  "})"),
       "в приглашении нет адреса/токена"},
      {invite_of(R"(["https://relay.example"])"), "в приглашении нет адреса/токена"},
      {invite_of(R"({"url":"ftp://relay.example","enroll":"tok"})"),
       "адрес реле должен быть https:// или .onion"},
  };
  for (const Case& c : cases) {
    JsonValue args = JsonValue::object({{"invite", c.invite}});
    EXPECT_EQ(run("enroll_relay", args.dump()), refusal_of(c.refusal)) << c.invite;
  }
  // Looked at once after the loop, so it covers the whole table: a refused invite leaves neither
  // network settings nor a relay of the profile's own.
  EXPECT_EQ(blob("app_settings_v1"), "");
  EXPECT_EQ(relays().self_host_relay(db()), std::nullopt);
}

TEST_F(RelayOperatorBindings, EnrolmentWritesRelaySettingsEnrollmentAndSelfHost) {
  open_identity();
  // Plain http to a host that is not this machine is made https; blanks around are dropped.
  const std::string invite =
      invite_of(R"({"url":" http://relay.example:8443 ","enroll":" tok-1 ","x":1})");
  // Blanks are put around the invite here and inside its members above, so both levels of trimming
  // are exercised. The extra member "x" must be ignored.
  JsonValue args = JsonValue::object({{"invite", "\n  " + invite + " \n"}});
  EXPECT_EQ(run("enroll_relay", args.dump()), kNull);
  EXPECT_EQ(blob("app_settings_v1"), R"({"relay_url":"https://relay.example:8443"})");
  EXPECT_EQ(relays().self_host_relay(db()), "https://relay.example:8443");
  EXPECT_EQ(blob(kInviteTokenKey), "tok-1");
  EXPECT_EQ(blob(kEnrollmentKey), R"({"relay_base":"https://relay.example:8443","token":"tok-1"})");
  EXPECT_FALSE(relays().personal_relay_invite_needs_renewal(db()));

  // Other members of the stored settings stay.
  MUST(messenger_store::put_blob(
      store_of(db()), "app_settings_v1",
      base::as_bytes(std::string_view(R"({"use_proxy":true,"relay_url":"https://old.example"})"))));
  args =
      JsonValue::object({{"invite", invite_of(R"({"url":"http://127.0.0.1:9","enroll":"t2"})")}});
  EXPECT_EQ(run("enroll_relay", args.dump()), kNull);
  // The settings are read, changed and written again as a whole. The member order differs from the
  // text stored above, so the exact comparison expects relay_url first. The loopback address keeps
  // plain http.
  EXPECT_EQ(blob("app_settings_v1"), R"({"relay_url":"http://127.0.0.1:9","use_proxy":true})");

  // Settings that cannot be read refuse the enrolment, and nothing changes.
  MUST(messenger_store::put_blob(store_of(db()), "app_settings_v1",
                                 base::as_bytes(std::string_view("{oops"))));
  // This invite is sound, so the refusal that follows can come only from the unreadable settings.
  args =
      JsonValue::object({{"invite", invite_of(R"({"url":"https://new.example","enroll":"t3"})")}});
  EXPECT_EQ(run("enroll_relay", args.dump()), refusal_of("повреждены настройки сети"));
  EXPECT_EQ(blob("app_settings_v1"), "{oops");
  // The relay and the token are still those of the second enrolment, and the broken settings text
  // is left as it was instead of being replaced by a new object.
  EXPECT_EQ(relays().self_host_relay(db()), "http://127.0.0.1:9");
  EXPECT_EQ(blob(kInviteTokenKey), "t2");
}

TEST_F(RelayOperatorBindings, EnrolmentIsAllOrNothing) {
  open_identity();
  // Makes the store refuse writes to the self-host relay's keys, which the enrolment reaches after
  // it has written the settings and the token.
  messenger_app::testing::refuse_kv_writes(store_of(db()), "self_host_relay%");
  JsonValue args = JsonValue::object(
      {{"invite", invite_of(R"({"url":"https://relay.example","enroll":"tok"})")}});
  EXPECT_FALSE(run("enroll_relay", args.dump()).first);
  // The settings and the enrollment written before the failing step were rolled back.
  EXPECT_EQ(blob("app_settings_v1"), "");
  EXPECT_EQ(blob(kInviteTokenKey), "");
}

TEST_F(RelayOperatorBindings, ServiceKeyAddress) {
  open_identity();
  // With no address bound yet the answer is a plain null and not an error.
  EXPECT_EQ(run("relay_service_key", "{}"), kNull);
  const std::string address = key_address(4);
  JsonValue args = JsonValue::object({{"address", "  " + address + "  "}});
  auto [ok, text] = run("relay_service_address_bind", args.dump());
  ASSERT_TRUE(ok) << text;
  JsonValue view = JsonValue::parse(text);
  EXPECT_EQ(view.keys(), (std::vector<std::string>{"address", "key_hash", "qr_svg"}));
  EXPECT_EQ(view["address"], address);
  // 40 hexadecimal digits are 20 bytes, the length of the key hash that a P2WPKH address carries.
  EXPECT_EQ(view["key_hash"].text().size(), 40u);
  EXPECT_NE(view["qr_svg"].text().find("<svg "), std::string::npos);
  // The later read must give the same text as the bind did, so both answers are the same view of
  // the stored address.
  EXPECT_EQ(run("relay_service_key", "{}"), (Answer{true, text}));

  // The label as the profile's meta file writes it.
  args = JsonValue::object({{"address", "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn"}});
  // The address is of the older base58 form, so it is refused for its kind. The read after it
  // shows that a refused bind leaves the earlier address in place.
  EXPECT_EQ(run("relay_service_address_bind", args.dump()),
            refusal_of("not a P2WPKH address of network Testnet: the relay service key address is "
                       "the one the relay server prints for its service key (register "
                       "--service-address)"));
  EXPECT_EQ(run("relay_service_key", "{}"), (Answer{true, text}));
}

TEST_F(RelayOperatorBindings, BindingCodeOfTheOwnRelay) {
  open_identity();
  // The endpoint hash: the first 8 bytes of SHA-256 of "relay.onion:443" (Python hashlib).
  const std::string key(64, 'a');
  // The parts are joined by '#': the relay's id of 64 hexadecimal digits, its endpoint, and 16
  // digits that tie the code to that endpoint.
  const std::string code = "tavrin-relay:" + key + "#relay.onion:443#dbdf77002174b2bf";
  JsonValue args = JsonValue::object({{"code", " " + code + "\n"}});
  EXPECT_EQ(run("relay_bind_code", args.dump()),
            (Answer{true, R"({"relay_id":")" + key + R"(","endpoint":"relay.onion:443"})"}));
  // The code is stored whole, without the blanks pasted around it, and not as the two parsed parts
  // that the answer shows.
  EXPECT_EQ(blob(kRelayBindingKey), code);
  // The same code without its last part. It is refused as malformed, and the code stored before
  // stays.
  args = JsonValue::object({{"code", "tavrin-relay:" + key + "#relay.onion:443"}});
  EXPECT_EQ(run("relay_bind_code", args.dump()),
            refusal_of("relay binding code is malformed: expected <pubkey>#<endpoint>#<ephash>"));
  EXPECT_EQ(blob(kRelayBindingKey), code);

  // The status reads the stored code back and gives its two parts under "bound". No gateway is
  // needed for this.
  auto [ok, text] = run("my_relay_status", "{}");
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(JsonValue::parse(text)["bound"],
            JsonValue::parse(R"({"relay_id":")" + key + R"(","endpoint":"relay.onion:443"})"));
}

TEST_F(RelayOperatorBindings, StatusWithoutGatewayAskNobody) {
  open_identity();
  auto [ok, text] = run("my_relay_status", "{}");
  ASSERT_TRUE(ok) << text;
  // Compared as exact text, which also fixes the order of the members. "params" stays an object
  // with null members when nothing is known, and the receiving address is given even without a
  // gateway.
  EXPECT_EQ(text, R"({"bound":null,"on_chain":null,"params":{"min_stake_sat":null,)"
                  R"("unlock_delay":null},"receive_address":")" +
                      payout() +
                      R"(","note":"шлюз не настроен — статус в цепи и минимальный стейк )"
                      R"(недоступны"})");
  // The preview cannot do without a gateway, so it refuses where the status only adds a note.
  EXPECT_EQ(run("relay_stake_prepare", "{}"),
            refusal_of("gateway is not configured (Settings → gateway URL)"));
}

TEST_F(RelayOperatorBindings, StatusFromTheGatewayThatAnswers) {
  open_identity();
  wizard::testing::OperatorGateway down;
  // This gateway is reachable but answers 503 on both paths, so the status has to go on to the
  // next one because of an answer and not a failed connection.
  down.answer("/network/params", {.status = 503, .body = "{}"});
  down.answer("/network/relays", {.status = 503, .body = "{}"});
  wizard::testing::OperatorGateway good;
  good.answer_json("/network/params", wizard::testing::params_body(1050, 144, 1'000'000));
  // The profile has no binding code in this test. What the listed relay shares with it is the
  // payout address.
  good.answer_json("/network/relays",
                   wizard::testing::relays_body({{.payout_address = payout(),
                                                  .status = "active",
                                                  .stake_txid = std::string(64, 'c'),
                                                  .stake_sat = 1'000'000}}));
  set_gateways(down.base(), good.base());

  auto [ok, text] = run("my_relay_status", "{}");
  ASSERT_TRUE(ok) << text;
  auto status = JsonValue::parse(text);
  EXPECT_EQ(status["params"], JsonValue::parse(R"({"min_stake_sat":1000000,"unlock_delay":1440})"));
  EXPECT_EQ(status["on_chain"]["status"], "active");
  EXPECT_EQ(status["on_chain"]["stake_sat"], 1'000'000);
  EXPECT_EQ(status["note"], "");
  // The status call also leaves a record of which gateway answered, here the second one.
  EXPECT_EQ(registration().active_gateway_status(db()).first, "backup");

  // Neither answers: the notes, not an error.
  set_gateways(down.base());
  // The backup was dropped by the line above, so only the failing gateway is left to ask. The
  // command still succeeds, with nulls and a note.
  std::tie(ok, text) = run("my_relay_status", "{}");
  ASSERT_TRUE(ok) << text;
  status = JsonValue::parse(text);
  EXPECT_TRUE(status["on_chain"].is_null());
  EXPECT_TRUE(status["params"]["min_stake_sat"].is_null());
  EXPECT_TRUE(status["note"].text().starts_with("параметры сети недоступны: ")) << status["note"];
}

TEST_F(RelayOperatorBindings, StakePreviewThroughTheDispatcher) {
  open_identity();
  wizard::testing::OperatorGateway gateway;
  gateway.answer_json("/network/params", wizard::testing::params_body(1000, 144, 1'000'000));
  gateway.answer_json("/network/relays", wizard::testing::relays_body({}));
  gateway.answer_json("/transparent/utxos", wizard::testing::utxos_body({}));
  set_gateways(gateway.base());
  auto [ok, text] = run("relay_stake_prepare", "{}");
  ASSERT_TRUE(ok) << text;
  auto prepared = JsonValue::parse(text);
  // The gateway lists no coins, so the whole sum is missing: the minimum stake of 1,000,000 and
  // 228 more.
  EXPECT_EQ(prepared["missing_sat"], 1'000'228);
  EXPECT_EQ(prepared["wait_for_boundary"], true);
  EXPECT_EQ(prepared["payout_address"], payout());
}

TEST_F(RelayOperatorBindings, PaymentsCheckThenPostTheirJob) {
  // A profile never unlocked has no password to check, and says so first.
  EXPECT_FALSE(run("relay_stake_send", "{}").first);
  open_identity();
  // A password of the wrong type is refused as an argument error, ahead of any check of the
  // binding code or the gateway.
  EXPECT_TRUE(run("relay_stake_send", R"({"password":7})")
                  .second.starts_with("invalid args `password` for command `relay_stake_send`: "));
  // Neither a binding code nor a gateway is set yet, and both refusals name the code: it is
  // checked first. The gateway's refusal appears only once the code is bound below.
  walk({
      {"relay_stake_send", "{}",
       refusal_of("сначала вставьте код привязки из `tavrin-relay setup`")},
      {"relay_dereg_send", R"({"password":null})",
       refusal_of("нет сохранённого кода привязки реле")},
  });
  MUST(face::core_session().network().bind_relay_code(
      db(), "tavrin-relay:" + std::string(64, 'a') + "#relay.onion:443#dbdf77002174b2bf"));
  walk({
      {"relay_stake_send", "{}", refusal_of("не настроен шлюз (вкладка Настройки)")},
  });
  // None of the refusals so far may have posted a job. This also makes the count of two below
  // exact.
  EXPECT_TRUE(services.workers.jobs.empty());

  set_gateways("https://gw-a.example", "https://gw-b.example");
  walk({
      {"relay_stake_send", "{}", kNull},
      {"relay_dereg_send", R"({"password":null})", kNull},
  });
  ASSERT_EQ(services.workers.jobs.size(), 2u);
  EXPECT_EQ(services.workers.jobs[0].job, "relay-stake");
  EXPECT_EQ(services.workers.jobs[1].job, "relay-dereg");
  // Both payments carry the same fields in the same order: the network's label, the primary
  // gateway, the backup. The jobs are only recorded, so neither address is contacted.
  for (const auto& job : services.workers.jobs) {
    EXPECT_EQ(job.fields, (std::vector<std::string>{"Testnet", "https://gw-a.example",
                                                    "https://gw-b.example"}));
  }
}

}  // namespace
}  // namespace app_lib::commands
