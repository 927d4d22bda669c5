// The calls page and the call engine in the real window over a scripted core. WebKitGTK as
// Debian ships it (with the web view's WebRTC setting left off) has no RTCPeerConnection: an
// incoming offer is then refused with "media" and the page says calls are unavailable, and
// nothing breaks. Where the web view does have it, the offer rings and is declined instead.
#include <gtest/gtest.h>


#include "app_lib/shell/testing/page_test.h"

namespace app_lib::testing {
namespace {

class CallsTest : public PageTest {
 protected:
  void start_ready() {
    script_open_profile();
    core_.answer("call_policy", R"({"enabled":true,"reason":""})");
    core_.answer("get_ice_config", R"({"stun":["stun:127.0.0.1:3478"],"turn":[{"urls":"turn:127.0.0.1:3478","username":"u","credential":"c"}],"force_relay":true})");
    core_.answer("call_send", "null");
    start();
    ASSERT_TRUE(on_screen("ready"));
    click("[data-action=more]");
    click("[data-section=calls]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=call-phase]')"));
  }
  std::vector<JsonValue> sent_signals() const {
    std::vector<JsonValue> out;
    for (const auto& call : core_.calls())
      if (call.name == "call_send") out.push_back(JsonValue::parse(JsonValue::parse(call.args_json)["payload"].text()));
    return out;
  }
};

TEST_F(CallsTest, AnIncomingOfferIsAnsweredByTheEngineWithoutBreakingThePage) {
  start_ready();
  bool webrtc = page("return typeof RTCPeerConnection === 'function';") == true;
  std::string offer = JsonValue({{"t", "call"}, {"cid", "k1"}, {"call", "offer"}, {"sdp", "v=0"}, {"video", false}}).dump();
  // The next poll delivers the offer; the ones after it deliver nothing.
  size_t polls = calls_of("poll_events");
  core_.answer("poll_events", JsonValue::array({{{"kind", "call"}, {"chat_id", "c-anna"}, {"detail", offer}}}).dump());
  ASSERT_TRUE(driver_->pump_until([&] { return calls_of("poll_events") > polls; }, std::chrono::seconds(20)));
  core_.answer("poll_events", "[]");
  if (!webrtc) {
    ASSERT_TRUE(wait("document.querySelector('[data-role=call-phase]').dataset.phase === 'unavailable'"));
    EXPECT_EQ(text("[data-role=calls-unavailable]"), "Звонки недоступны");
    ASSERT_FALSE(sent_signals().empty());
    EXPECT_EQ(sent_signals().front(), JsonValue({{"t", "call"}, {"cid", "k1"}, {"call", "end"}, {"reason", "media"}}));
    EXPECT_EQ(last_args("call_send")["chatId"], "c-anna");
    EXPECT_EQ(page("return document.querySelector('[data-action=accept-call]');"), nullptr);
  } else {
    ASSERT_TRUE(wait("document.querySelector('[data-action=accept-call]')"));
    EXPECT_EQ(text("[data-role=call-name]"), "c-anna");
    click("[data-action=decline-call]");
    ASSERT_TRUE(wait("document.querySelector('[data-role=call-phase]').dataset.phase === 'preflight'"));
    EXPECT_EQ(sent_signals().back(), JsonValue({{"t", "call"}, {"cid", "k1"}, {"call", "end"}, {"reason", "reject"}}));
  }
  screenshot("calls-after-offer");
  // The page goes on working.
  click("[data-section=chats]");
  ASSERT_TRUE(wait("document.querySelector('.chats[data-section=chats]')"));
}

TEST_F(CallsTest, ThePreCallChecksShowThePolicyTheRelayOnlyRuleAndThePermissions) {
  start_ready();
  bool webrtc = page("return typeof RTCPeerConnection === 'function';") == true;
  ASSERT_TRUE(wait("document.querySelector('[data-check=relay]')"));
  EXPECT_EQ(page("return document.querySelector('[data-check=policy]').dataset.state;"), "ok");
  EXPECT_EQ(text("[data-check=relay] .note"), "Медиа идёт только через TURN — контакт не видит ваш IP.");
  EXPECT_EQ(page("return [...document.querySelectorAll('[data-permission]')].map((e) => e.dataset.permission);"),
            JsonValue({"microphone", "camera"}));
  EXPECT_EQ(page("return document.querySelector('[data-role=call-phase]').dataset.phase;"), webrtc ? "preflight" : "unavailable");
  // A refused policy read shows its reason after Re-check.
  core_.refuse("call_policy", "locked");
  click("[data-action=re-check]");
  ASSERT_TRUE(wait("document.querySelector('[data-check=policy]')?.dataset.state === 'blocked'"));
  EXPECT_EQ(text("[data-check=policy] .note"), "Профиль заперт.");
  screenshot("calls-preflight");
}

}  // namespace
}  // namespace app_lib::testing
