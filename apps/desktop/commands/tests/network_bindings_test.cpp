// The network commands called through the dispatcher with JSON as the page calls them, over a
// real state root and a real SQLCipher profile; the relay is never reached.
#include <gtest/gtest.h>

#include <memory>

#include "app_lib/network/relay_settings.h"
#include "app_lib/network_settings/relay_address.h"
#include "bindings_fixture.h"

namespace app_lib::commands {
namespace {

class NetworkBindings : public testing::BindingsFixture {};

using testing::kNull;
using testing::kLocked;

// Two rows do not answer with the lock. The relay list fails on the missing gateway instead, and
// relay_health succeeds, carrying the lock inside its answer as a send_path of "locked".
TEST_F(NetworkBindings, EachRowAnswersThroughItsFunctionWhileLocked) {
  walk({
      {"relay_settings", "{}", kLocked},
      {"set_relay_settings",
       R"({"relayUrl":"relay.example","useProxy":false,"socks5Url":"","proxyRequired":false})",
       kLocked},
      {"set_gateway", R"({"url":"https://gw.example","network":""})", kLocked},
      {"transport_options", "{}", kLocked},
      {"active_transport", "{}", kLocked},
      {"anti_spam_token_count", "{}", kLocked},
      {"set_require_token", R"({"require":true})", kLocked},
      {"onion_route", "{}", kLocked},
      {"network_relays", "{}", {false, "не настроен шлюз (вкладка Настройки)"}},
      {"relay_health", "{}",
       {true, R"({"online":false,"url":"","blobs":false,"official":false,"send_ready":false,)"
              R"("send_path":"locked","tls_pin":null})"}},
  });
}

// The helper-process rows without a relay or proxy started; the port must fit in 16 bits.
TEST_F(NetworkBindings, HelperProcessRowsAnswerThroughTheirFunctions) {
  const std::pair<bool, std::string> kNotStarted{false, "личное реле не запущено"};
  // With nothing running, the status and both stop rows succeed, so stopping twice does no harm to
  // the caller; only the invite rows need a started relay. Port 70000 is above 65535 and is turned
  // down while the arguments are read, so that row starts no process.
  walk({
      {"personal_relay_status", "{}", {true, R"({"running":false,"url":""})"}},
      {"personal_relay_onion", "{}", {true, R"("")"}},
      {"stop_personal_relay", "{}", kNull},
      {"stop_tor", "{}", kNull},
      {"onion_engine_status", "{}", {true, "false"}},
      {"personal_relay_invites", "{}", kNotStarted},
      {"personal_relay_invite", R"({"url":"https://relay.example"})", kNotStarted},
      {"personal_relay_revoke", R"({"token":"t"})", kNotStarted},
      {"start_personal_relay", R"({"port":70000,"allowFiles":false,"onion":false})",
       {false, "invalid args `port` for command `start_personal_relay`: value out of range for "
               "u16: 70000 (at byte 0)"}},
  });
}

// The rows run in order on one profile, and the order matters: the transport rows describe a
// profile without a relay, so they must come before the accepted set_relay_settings.
TEST_F(NetworkBindings, EachRowAnswersThroughItsFunctionWhileUnlocked) {
  unlock("private");
  walk({
      // Before any relay or proxy is set.
      {"transport_options", "{}",
       {true, R"j({"ghost":false,"ladder":[{"kind":"direct","label":"Прямой (clearnet)"}]})j"}},
      {"active_transport", "{}", {true, R"({"active":false,"reason":"нет релея для проверки"})"}},
      {"set_relay_settings", R"({"relayUrl":"relay.example","useProxy":false})",
       {false, "invalid args `socks5Url` for command `set_relay_settings`: command "
               "set_relay_settings missing required key socks5Url"}},
      {"set_relay_settings",
       R"({"relayUrl":"ftp://relay.example","useProxy":false,"socks5Url":"","proxyRequired":false})",
       {false, std::string(kRelaySchemeRefused)}},
      {"set_relay_settings",
       R"({"relayUrl":" relay.example ","useProxy":true,"socks5Url":" 127.0.0.1:9050 ",)"
       R"("proxyRequired":true})",
       kNull},
      {"set_gateway", R"({"url":"http://127.0.0.1:9","network":"testnet","backup":null})", kNull},
      {"set_gateway", R"({"url":"http://127.0.0.1:9","network":"mainnet"})",
       {false, "сеть «mainnet» отключена в этой сборке (разрешено: testnet)"}},
      {"set_gateway", R"j({"url":"javascript:alert(1)","network":""})j",
       {false, std::string(kGatewayAddressRefused)}},
      {"anti_spam_token_count", "{}", {true, "0"}},
      {"set_require_token", R"({"require":true})",
       {false, "сначала опубликуйте свой ящик (mailbox ещё не зарегистрирован на релее)"}},
      {"onion_route", "{}", {true, R"({"active":false,"hops":[],"onion_mandatory":false})"}},
  });
  // Reads back what the rows above left behind. The refused ftp, mainnet and javascript rows must
  // not have replaced the accepted values.
  auto [ok, view] = run("relay_settings", "{}");
  ASSERT_TRUE(ok) << view;
  // One unbroken piece of the JSON is searched for, so the order of these fields counts, while
  // whatever stands before or after them is free to change.
  EXPECT_NE(view.find(R"("relay_url":"https://relay.example","personal_relay_invite_needs_renewal")"
                      R"(:false,"use_proxy":true,"proxy_required":true,"socks5_url":"127.0.0.1:9050")"
                      R"(,"gateway_url":"http://127.0.0.1:9")"),
            std::string::npos)
      << view;
}

}  // namespace
}  // namespace app_lib::commands
