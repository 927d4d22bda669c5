// The call, ICE and cover-traffic commands called through the dispatcher with JSON, as the page
// calls them, over a real SQLCipher profile whose relay and ICE settings are read from the store
// as the program reads them, with a recording worker.
#include <gtest/gtest.h>

#include "app_lib/contacts/contact_list.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network_settings/ice_config.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "bindings_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

// Its own namespace: the test program is compiled in batches whose files share file-local names.
namespace app_lib::commands::call_bindings {
namespace {

using messenger_app::testing::kCoverTrafficKey;
using messenger_app::testing::kIceConfigKey;
using testing::kLocked;
using testing::kNull;
using Answer = std::pair<bool, std::string>;

constexpr std::string_view kOwnMailbox = "mb-me";
constexpr std::string_view kPeerMailbox = "mb-bob";
constexpr std::string_view kRelay = "https://relay.example";
constexpr std::string_view kDefaultIce = R"({"stun":[],"turn":[],"force_relay":false})";
constexpr std::string_view kRelayOnlyTurn =
    R"({"turn":[{"urls":"turn:turn.example:3478"}],"force_relay":true})";

Answer refused(std::string_view text) { return {false, std::string(text)}; }
Answer answered(std::string_view json) { return {true, std::string(json)}; }
Answer policy(std::optional<std::string_view> blocked) {
  if (!blocked) return answered(R"({"enabled":true,"reason":""})");
  return answered(R"({"enabled":false,"reason":")" + std::string(*blocked) + R"("})");
}

// The recording unlock steps, made before the fixture's state.
struct StoredServices {
  app_lib::testing::RecordingUnlockSteps stored;
};

class CallBindings : protected StoredServices, public testing::BindingsFixture {
 protected:
  CallBindings() : BindingsFixture(stored) {}

  // An open identity of `kind` with its own mailbox and a recording worker; no relay yet.
  void open_identity(std::string kind = "open") {
    unlock(kind);
    give_worker();
  }
  // The open identity gets its own mailbox and a recording worker.
  void give_worker() {
    put("my_mailbox", kOwnMailbox);
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), messenger_app::testing::test_key(7),
                                   messenger_app::testing::test_key(8));
  }
  // The chat "bob" with its peer mailbox.
  void peer() { put("mb:bob", kPeerMailbox); }

  messenger_app::face::Profile& db() { return *state->lock()->db; }
  void put(std::string_view key, std::string_view value) {
    MUST(messenger_store::put_blob(store_of(db()), key, base::as_bytes(value)));
  }
  std::optional<std::string> stored_text(std::string_view key) {
    auto value = messenger_store::get_blob(store_of(db()), key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  void relay_settings(bool use_proxy, bool proxy_required) {
    MUST(save_relay_settings(messenger_app::face::core_session(), db(), kRelay, use_proxy,
                             "socks5h://127.0.0.1:9050", proxy_required));
  }
  // Every later write of `key` fails.
  void refuse_writes_of(std::string_view key) {
    MUST(store_of(db()).connection().execute("CREATE TRIGGER refuse_" + std::string(key) +
                                             " BEFORE INSERT ON security_state WHEN NEW.key = '" +
                                             std::string(key) +
                                             "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }

  // The jobs posted so far as "kind relay field...", then forgets them.
  std::vector<std::string> take_jobs() {
    std::vector<std::string> jobs;
    for (const auto& job : stored.workers.jobs) {
      std::string line = job.job + " " + job.relay;
      for (const auto& field : job.fields) line += " [" + field + "]";
      jobs.push_back(line);
    }
    stored.workers.jobs.clear();
    return jobs;
  }
};

TEST_F(CallBindings, LockedProfile) {
  walk({
      {"get_ice_config", "{}", answered(kDefaultIce)},
      {"set_ice_config", R"({"config":{}})", kLocked},
      {"call_policy", "{}", policy(std::nullopt)},
      {"call_send", R"({"chatId":"bob","payload":"offer"})", kLocked},
      {"cover_ping", "{}", kLocked},
      {"set_cover_traffic", R"({"on":true})", kLocked},
      {"get_cover_traffic", "{}", kLocked},
  });
  EXPECT_TRUE(stored.workers.jobs.empty());
}

TEST_F(CallBindings, ArgumentsOfTheWrongShapeNeverReachTheCommand) {
  open_identity();
  walk({
      {"set_ice_config", R"({"config":{"turn":[{"username":"u","credential":"c"}]}})",
       refused("invalid args `config` for command `set_ice_config`: turn[0]: missing field `urls` "
               "in struct TurnServer (at byte 42)")},
      {"set_ice_config", R"({"config":{"stun":"stun:a"}})",
       refused("invalid args `config` for command `set_ice_config`: stun: expected an array, found "
               "a string (at byte 8)")},
      {"call_send", R"({"chatId":"bob"})",
       refused("invalid args `payload` for command `call_send`: command call_send missing "
               "required key payload")},
      {"set_cover_traffic", R"({"on":"1"})",
       refused("invalid args `on` for command `set_cover_traffic`: expected a boolean, found a "
               "string (at byte 0)")},
  });
  EXPECT_EQ(stored_text(kIceConfigKey), std::nullopt);
}

TEST_F(CallBindings, AFreshIdentityHasNoIceServersAndNoCoverTraffic) {
  open_identity();
  walk({
      {"get_ice_config", "{}", answered(kDefaultIce)},
      {"get_cover_traffic", "{}", answered("false")},
      {"call_policy", "{}", policy(std::nullopt)},
  });
}

// Blank STUN entries and TURN servers with a blank address are dropped; the rest is kept as
// entered, spaces included, in the record's member order; unknown members are ignored.
TEST_F(CallBindings, IceSettingsAreStoredWithoutBlankAddresses) {
  open_identity();
  const std::string kept =
      R"({"stun":[" stun:a.example:3478 ","stun:b.example"],)"
      R"("turn":[{"urls":" turn:t.example ","username":"","credential":"c"}],"force_relay":true})";
  EXPECT_EQ(run("set_ice_config", R"({"config":{"later":1,"force_relay":true,)"
                                  R"("stun":["   ",""," stun:a.example:3478 ","stun:b.example"],)"
                                  R"("turn":[{"urls":"  ","username":"x"},)"
                                  R"({"credential":"c","urls":" turn:t.example ","note":"n"}]}})"),
            kNull);
  EXPECT_EQ(stored_text(kIceConfigKey), kept);
  EXPECT_EQ(run("get_ice_config", "{}"), answered(kept));
  EXPECT_EQ(run("set_ice_config", R"({"config":{}})"), kNull);
  EXPECT_EQ(run("get_ice_config", "{}"), answered(kDefaultIce));
}

TEST_F(CallBindings, AStoredValueThatDoesNotReadIsTheDefault) {
  open_identity();
  const struct {
    const char* stored;
    std::string_view answer;
  } cases[] = {
      {R"({"turn":[{"username":"u"}],"force_relay":true})", kDefaultIce},  // a server lacks urls
      {"not json", kDefaultIce},
      {R"({"stun":"stun:a"})", kDefaultIce},
      {R"({"stun":["stun:a"],"future":{"x":1}})",
       R"({"stun":["stun:a"],"turn":[],"force_relay":false})"},
      {R"({"turn":[{"urls":"turn:x","future":2}]})",
       R"({"stun":[],"turn":[{"urls":"turn:x","username":"","credential":""}],"force_relay":false})"},
  };
  for (const auto& c : cases) {
    put(kIceConfigKey, c.stored);
    EXPECT_EQ(run("get_ice_config", "{}"), answered(c.answer)) << c.stored;
  }
}

// Only the single byte "1" is on.
TEST_F(CallBindings, TheCoverSwitchIsOnOnlyForTheByteOne) {
  open_identity();
  EXPECT_EQ(run("set_cover_traffic", R"({"on":true})"), kNull);
  EXPECT_EQ(stored_text(kCoverTrafficKey), "1");
  EXPECT_EQ(run("get_cover_traffic", "{}"), answered("true"));
  EXPECT_EQ(run("set_cover_traffic", R"({"on":false})"), kNull);
  EXPECT_EQ(stored_text(kCoverTrafficKey), "0");
  for (const char* value : {"0", "true", "1 ", " 1", "11", ""}) {
    put(kCoverTrafficKey, value);
    EXPECT_EQ(run("get_cover_traffic", "{}"), answered("false")) << '"' << value << '"';
  }
}

TEST_F(CallBindings, AFailedWriteIsTheStoresText) {
  open_identity();
  put(kCoverTrafficKey, "1");
  refuse_writes_of(kIceConfigKey);
  refuse_writes_of(kCoverTrafficKey);
  const auto failed =
      messenger_store::put_blob(store_of(db()), kIceConfigKey, base::as_bytes("{}"));
  ASSERT_FALSE(failed.has_value());
  const Answer store_text = refused(messenger_store::display(failed.error()));
  EXPECT_NE(store_text.second.find("refused"), std::string::npos) << store_text.second;
  walk({
      {"set_ice_config", R"({"config":{"stun":["stun:a"]}})", store_text},
      {"set_cover_traffic", R"({"on":false})", store_text},
      {"get_cover_traffic", "{}", answered("true")},
  });
}

// The blocking reasons in their order: privacy first (a Vazovo identity always), then Tor mode
// (both proxy flags) without a relay-only TURN server with an address.
TEST_F(CallBindings, CallsAreBlockedByPrivacyThenByTorModeWithoutARelayOnlyTurnServer) {
  const struct {
    const char* name;
    std::string kind;
    bool calls_enabled;
    std::optional<std::pair<bool, bool>> proxy;  // use_proxy, proxy_required
    std::string_view ice;
    std::optional<std::string_view> blocked;
  } cases[] = {
      {"no settings", "open", true, std::nullopt, "", std::nullopt},
      {"calls switched off", "open", false, std::nullopt, kRelayOnlyTurn, kCallsOffByPrivacy},
      {"Vazovo with a relay-only TURN server", "max", true, std::pair{true, true}, kRelayOnlyTurn,
       kCallsOffByPrivacy},
      {"proxy not required", "open", true, std::pair{true, false}, "", std::nullopt},
      {"required but unused", "open", true, std::pair{false, true}, "", std::nullopt},
      {"Tor mode without ICE settings", "open", true, std::pair{true, true}, "",
       kCallsNeedTurnUnderTor},
      {"Tor mode, only blank TURN addresses", "open", true, std::pair{true, true},
       R"({"turn":[{"urls":"  "},{"urls":""}],"force_relay":true})", kCallsNeedTurnUnderTor},
      {"Tor mode, TURN not forced", "open", true, std::pair{true, true},
       R"({"turn":[{"urls":"turn:turn.example"}],"force_relay":false})", kCallsNeedTurnUnderTor},
      {"Tor mode, STUN only", "open", true, std::pair{true, true},
       R"({"stun":["stun:a"],"force_relay":true})", kCallsNeedTurnUnderTor},
      {"Tor mode with a relay-only TURN server", "open", true, std::pair{true, true},
       kRelayOnlyTurn, std::nullopt},
  };
  open_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The account kind decides the privacy room; the rest starts absent.
    put("account_kind", c.kind);
    for (std::string_view key : {std::string_view("privacy_prefs_v1"),
                                 messenger_app::testing::kNetworkSettingsKey, kIceConfigKey})
      MUST(messenger_store::delete_blob(store_of(db()), key));
    if (!c.calls_enabled) put("privacy_prefs_v1", R"({"calls_enabled":false})");
    if (c.proxy) relay_settings(c.proxy->first, c.proxy->second);
    if (!c.ice.empty()) put(kIceConfigKey, c.ice);
    EXPECT_EQ(run("call_policy", "{}"), policy(c.blocked));
    if (c.blocked) {
      EXPECT_EQ(run("call_send", R"({"chatId":"bob","payload":"offer"})"), refused(*c.blocked));
    }
  }
  EXPECT_TRUE(take_jobs().empty());
}

// The call policy and the contact's approval come before the worker is looked for; then the
// chat's mailbox, the send route and the personal-relay invite.
TEST_F(CallBindings, ACallSendIsRefusedInItsOrder) {
  const std::string send = R"({"chatId":"bob","payload":"offer"})";
  unlock("open");
  MUST(messenger_store::put_crypto_contact(store_of(db()), "bob", std::nullopt, {},
                                           "PendingInbound"));
  EXPECT_EQ(run("call_send", send), refused(kMediaNeedsApproval));  // no worker yet
  put("privacy_prefs_v1", R"({"calls_enabled":false})");
  EXPECT_EQ(run("call_send", send), refused(kCallsOffByPrivacy));
  MUST(messenger_store::delete_blob(store_of(db()), "privacy_prefs_v1"));
  MUST(messenger_store::put_crypto_contact(store_of(db()), "bob", std::nullopt, {}, "Unverified"));

  give_worker();
  EXPECT_EQ(run("call_send", send), refused(kNoRecipientMailbox));
  peer();
  EXPECT_EQ(run("call_send", send), refused(kNoRelayConfigured));
  relay_settings(false, false);
  MUST(messenger_app::face::core_session().rotation().mark_rotation_recovery_pending(db()));
  EXPECT_EQ(run("call_send", send), refused(messenger_app::face::kRotationPendingRefusal));
  MUST(messenger_store::put_blob(store_of(db()), messenger_app::testing::kRotationRecoveryPendingKey,
                                 base::Bytes{0}));
  put("personal_relay_invite_token", "tok");  // an invite token without its enrollment
  MUST(relays().set_self_host_relay(db(), "http://127.0.0.1:9"));
  EXPECT_EQ(run("call_send", send), refused(kStalePersonalRelayInvite));
  EXPECT_TRUE(take_jobs().empty());
}

// The payload goes to the worker unread.
TEST_F(CallBindings, ACallSendHandsThePayloadToTheWorkerUnchanged) {
  open_identity();
  peer();
  relay_settings(false, false);
  // The contact and the chat of a one-to-one call are the same.
  const std::string prefix = "call-send " + std::string(kRelay) + " [bob] [bob] [" +
                             std::string(kPeerMailbox) + "] [" + std::string(kOwnMailbox) + "] ";
  EXPECT_EQ(run("call_send", R"({"chatId":"bob","payload":""})"), kNull);
  EXPECT_EQ(run("call_send", R"({"chatId":"bob","payload":"media"})"), kNull);
  // JSON escapes are the page's; the text they make goes on as it is, line break included.
  EXPECT_EQ(run("call_send", R"({"chatId":"bob","payload":"{\"sdp\":\" v=0\r\n\"}"})"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{prefix + "[]", prefix + "[media]",
                                                   prefix + "[{\"sdp\":\" v=0\r\n\"}]"}));
}

// A computer that another device of the account removed signals no call as the account.
TEST_F(CallBindings, AnUnlinkedComputerSendsNoCallSignal) {
  open_identity();
  peer();
  relay_settings(false, false);
  put("device_unlinked", "4");
  EXPECT_EQ(run("call_send", R"({"chatId":"bob","payload":"offer"})"),
            refused(messenger_app::face::kDeviceUnlinkedText));
  EXPECT_TRUE(take_jobs().empty());
}

TEST_F(CallBindings, ACoverPingIsPostedWhateverTheSwitchSays) {
  unlock("open");
  EXPECT_EQ(run("cover_ping", "{}"), kLocked);  // a store but no worker

  give_worker();
  put(kCoverTrafficKey, "0");
  EXPECT_EQ(run("cover_ping", "{}"), refused(kNoRelayConfigured));
  relay_settings(false, false);
  EXPECT_EQ(run("cover_ping", "{}"), kNull);
  EXPECT_EQ(take_jobs(), (std::vector<std::string>{"cover-ping " + std::string(kRelay) + " [" +
                                                   std::string(kOwnMailbox) + "]"}));
  MUST(messenger_app::face::core_session().rotation().mark_rotation_recovery_pending(db()));
  EXPECT_EQ(run("cover_ping", "{}"), refused(messenger_app::face::kRotationPendingRefusal));

  // Without an own mailbox there is nothing to cover, and nothing is asked.
  put("my_mailbox", "");
  EXPECT_EQ(run("cover_ping", "{}"), kNull);
  EXPECT_TRUE(take_jobs().empty());
}

}  // namespace
}  // namespace app_lib::commands::call_bindings
