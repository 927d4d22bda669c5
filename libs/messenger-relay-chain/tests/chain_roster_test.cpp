/*
 * Feeds settings to the readers behind the chain roster configuration and checks what they accept
 * and how they word a refusal. The pin and height parsers get their values directly; the start
 * check, the refresh interval and the full configuration read environment variables set through an
 * EnvGuard. An unset value, an empty one and one made of blanks are kept apart throughout, because
 * the readers do not treat them alike. Results that may be absent are an optional inside an
 * expected: success with no value means the setting is not in use, and that is not an error.
 */
#include "messenger_relay_server/chain_roster.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_relay_server/testing/env_guard.h"

namespace messenger_relay_server::chain_roster {
namespace {

using base::testing::filled;
using Sha256 = messenger_relay_client::Sha256;

// One pin in lower and one in upper case: both must read, as 32 bytes of 0xaa and of 0xbb.
const std::string kPinA(64, 'a');
const std::string kPinB(64, 'B');
// SHA-256 of empty input, which is what a digest command prints when the key extraction before it
// gave nothing. It is well-formed hex and would pass as a pin, so it is refused by value; upper
// case here shows that the check does not depend on the letter case.
constexpr const char* kEmptyUpper =
    "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(ChainRosterPins, RuleTable) {
  struct Case {
    const char* what;
    // No value stands for an unset variable, which is a different input from a blank string.
    std::optional<std::string> current, next;
    // Read in the accepted rows; no value there means success without a pin.
    std::optional<messenger_relay_client::RelayTlsPin> pin;
    // The start of the expected message, not necessarily the whole of it.
    std::string refusal;  // empty: accepted
  };
  // The next pin is judged by the same rules as the current one, with messages that name its own
  // variable. It is also refused without a current pin, however well formed it is.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, ""},
      {"blank ones", "  ", "", std::nullopt, ""},
      {"current", " " + kPinA + "\n", std::nullopt, {{filled(0xaa), std::nullopt}}, ""},
      {"current and next", kPinA, kPinB, {{filled(0xaa), filled(0xbb)}}, ""},
      {"empty-input digest", kEmptyUpper, std::nullopt, std::nullopt,
       std::string("TAVRIN_RELAY_GATEWAY_SPKI=") + kEmptyUpper +
           " — sha256 ПУСТОГО входа, а не ключа шлюза: проба SPKI сорвалась"},
      {"not 64 hex", "abc", std::nullopt, std::nullopt,
       "TAVRIN_RELAY_GATEWAY_SPKI=\"abc\" — не 64 hex: ожидается sha256 DER SubjectPublicKeyInfo "
       "TLS-ключа шлюза (`openssl x509 -pubkey -noout | openssl pkey -pubin -outform DER | "
       "openssl dgst -sha256`)"},
      {"next empty-input digest", kPinA, kEmptyUpper, std::nullopt,
       std::string("TAVRIN_RELAY_GATEWAY_SPKI_NEXT=") + kEmptyUpper +
           " — sha256 ПУСТОГО входа, а не ключа шлюза: проба SPKI сорвалась"},
      {"next not hex", kPinA, std::string(64, 'z'), std::nullopt,
       "TAVRIN_RELAY_GATEWAY_SPKI_NEXT=\"" + std::string(64, 'z') + "\" — не 64 hex"},
      {"next alone", std::nullopt, kPinB, std::nullopt,
       "TAVRIN_RELAY_GATEWAY_SPKI_NEXT задан без TAVRIN_RELAY_GATEWAY_SPKI: следующий ключ шлюза "
       "принимается только вместе с текущим"},
  };
  for (const auto& c : cases) {
    // Keeps unset apart from empty. The view points into the row's string, which outlives the
    // call.
    auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
      if (!s) return std::nullopt;
      return std::string_view(*s);
    };
    auto pin = gateway_pin_from_values(view(c.current), view(c.next));
    if (c.refusal.empty()) {
      ASSERT_TRUE(pin) << c.what << ": " << pin.error();
      EXPECT_EQ(*pin, c.pin) << c.what;
    } else {
      ASSERT_FALSE(pin) << c.what;
      // rfind with position 0 can match nowhere but at the start, so this is a prefix test.
      EXPECT_EQ(pin.error().rfind(c.refusal, 0), 0u) << c.what << ": " << pin.error();
    }
  }
}

// What decides is how the gateway is reached: cleartext to loopback needs no pin, public TLS needs
// one, and public cleartext is refused. A pin set for a cleartext address is refused even on
// loopback, because there is no TLS key it could be compared with.
TEST(ChainRosterStartCheck, RefusesGatewaysReachedWithoutAPin) {
  struct Case {
    const char* what;
    std::optional<std::string> url, current, next;
    std::string refusal;  // empty: passes
  };
  // The last row has no gateway at all and is still refused, so the rules on pins hold before it
  // matters whether a gateway is configured.
  const Case cases[] = {
      {"no gateway", std::nullopt, std::nullopt, std::nullopt, ""},
      {"blank gateway", "   ", std::nullopt, std::nullopt, ""},
      {"loopback cleartext", "http://127.0.0.1:9", std::nullopt, std::nullopt, ""},
      {"loopback with blanks", "  http://127.0.0.1:9/ ", std::nullopt, std::nullopt, ""},
      {"pinned TLS", "https://gw.example", kPinA, std::nullopt, ""},
      {"public TLS without a pin", "https://gw.example", std::nullopt, std::nullopt,
       "TAVRIN_RELAY_GATEWAY_URL=\"https://gw.example\" — шлюз вне петли и вне .onion, а "
       "TAVRIN_RELAY_GATEWAY_SPKI не задан (SpkiPinMissing): реле ходит к шлюзу только по пину "
       "его TLS-ключа — sha256 DER SPKI, 64 hex, запись роли gateway в /etc/tavrin/gateway/fleet"},
      {"the trimmed address is shown", " https://gw.example ", std::nullopt, std::nullopt,
       "TAVRIN_RELAY_GATEWAY_URL=\"https://gw.example\" — шлюз вне петли"},
      {"public cleartext", "http://gw.example", std::nullopt, std::nullopt,
       "TAVRIN_RELAY_GATEWAY_URL=\"http://gw.example\" клиент шлюза не принимает "
       "(InsecureTransport): открытый http:// допустим только к петле или .onion, а пин "
       "(TAVRIN_RELAY_GATEWAY_SPKI) — только с https://"},
      {"a pin over cleartext", "http://127.0.0.1:9", kPinA, std::nullopt,
       "TAVRIN_RELAY_GATEWAY_URL=\"http://127.0.0.1:9\" клиент шлюза не принимает "
       "(InsecureTransport)"},
      {"next pin alone without a gateway", std::nullopt, std::nullopt, kPinB,
       "TAVRIN_RELAY_GATEWAY_SPKI_NEXT задан без TAVRIN_RELAY_GATEWAY_SPKI"},
  };
  for (const auto& c : cases) {
    // Inside the loop, so that a variable set for one row is not still set for the next. Rows
    // leave variables unset on purpose.
    EnvGuard env;
    if (c.url) env.set(kGatewayUrlVar, *c.url);
    if (c.current) env.set(kGatewaySpkiVar, *c.current);
    if (c.next) env.set(kGatewaySpkiNextVar, *c.next);
    auto checked = check_gateway_from_env();
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().rfind(c.refusal, 0), 0u) << c.what << ": " << checked.error();
    }
  }
}

TEST(ChainRosterWindow, PositiveHeightsOnly) {
  const std::string tail =
      " — не положительная высота; окно без якоря заявляется высотой или не заявляется вовсе";
  // Covers zero, a negative, no digits, a sign alone, trailing text, INT64_MAX + 1 and a double
  // sign. Overflow is refused rather than clamped.
  for (const char* bad : {"0", "-5", "abc", "+", "7x", "9223372036854775808", "+-5"}) {
    auto parsed = parse_unanchored_until_height(std::string_view(bad));
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(),
              std::string(kUnanchoredUntilVar) + "=\"" + bad + "\"" + tail);
  }
  // Blanks are trimmed before parsing, and the message quotes the trimmed value.
  EXPECT_EQ(parse_unanchored_until_height(std::string_view(" -5 ")).error(),
            std::string(kUnanchoredUntilVar) + "=\"-5\"" + tail);
  // One leading plus is accepted, unlike the bare plus and the double sign above.
  EXPECT_EQ(*parse_unanchored_until_height(std::string_view("+7")), 7);
  EXPECT_EQ(*parse_unanchored_until_height(std::string_view(" 12\t")), 12);
  EXPECT_EQ(*parse_unanchored_until_height(std::string_view("9223372036854775807")), INT64_MAX);
  // The star opens the expected, so what is compared is the optional inside: a blank value is a
  // success that declares no window.
  EXPECT_EQ(*parse_unanchored_until_height(std::string_view("  ")), std::nullopt);
  EXPECT_EQ(*parse_unanchored_until_height(std::nullopt), std::nullopt);
}

// Differs from the window parser in three ways: the range is unsigned up to UINT64_MAX, a value of
// blanks is refused instead of counting as unset, and the message shows the value as it was given,
// untrimmed and without quotes.
TEST(ChainRosterFallbackHeight, UnsignedHeightsOnly) {
  for (const char* bad : {"abc", "-1", " 1 2", "18446744073709551616", "  ", "1.5"}) {
    auto parsed = parse_legacy_from_height(std::string_view(bad));
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), std::string(kLegacyFromHeightVar) + "=" + bad +
                                  " — не высота (целое число)");
  }
  // Surrounding blanks are still trimmed for a value that then parses.
  EXPECT_EQ(*parse_legacy_from_height(std::string_view(" +5 ")), 5u);
  EXPECT_EQ(*parse_legacy_from_height(std::string_view("18446744073709551615")), UINT64_MAX);
  // The empty string counts as unset, while the two blanks in the list above do not.
  EXPECT_EQ(*parse_legacy_from_height(std::string_view("")), std::nullopt);
  EXPECT_EQ(*parse_legacy_from_height(std::nullopt), std::nullopt);
}

// A bad value here is no error: the interval falls back to 60 seconds. Blanks are not trimmed
// either, so " 30" falls back although the height parsers would read it.
TEST(ChainRosterInterval, SixtySecondsUnlessAPositiveNumber) {
  EnvGuard env;
  EXPECT_EQ(tip_refresh_interval(), std::chrono::seconds(60));
  for (const char* fallback : {"0", "-1", " 30", "30 ", "", "abc", "+"}) {
    env.set(kTipRefreshVar, fallback);
    EXPECT_EQ(tip_refresh_interval(), std::chrono::seconds(60)) << fallback;
  }
  env.set(kTipRefreshVar, "+30");
  EXPECT_EQ(tip_refresh_interval(), std::chrono::seconds(30));
  // One second is the smallest value that is taken; zero falls back to 60.
  env.set(kTipRefreshVar, "1");
  EXPECT_EQ(tip_refresh_interval(), std::chrono::seconds(1));
}

// One environment is built up step by step, and later steps rely on the variables set earlier, so
// the steps cannot be reordered freely.
TEST(ChainRosterConfig, FromTheEnvironment) {
  EnvGuard env;
  // Without a gateway address, the result is a success holding no configuration.
  EXPECT_EQ(*chain_roster_config_from_env(), std::nullopt);
  env.set(kGatewayUrlVar, " \t");
  EXPECT_EQ(*chain_roster_config_from_env(), std::nullopt);

  // With an address the genesis becomes required; from here on a missing one is an error and no
  // longer an unconfigured source.
  env.set(kGatewayUrlVar, "  http://127.0.0.1:9  ");
  auto unbound = chain_roster_config_from_env();
  ASSERT_FALSE(unbound);
  EXPECT_EQ(display(unbound.error()),
            "цепной источник настроен, но не привязан к цепи: TAVRIN_RELAY_CHAIN_GENESIS не задан "
            "— лист TRST не пересчитать");
  // One digit short gives the same NotBound kind as a missing genesis, with a text of its own.
  env.set(kChainGenesisVar, std::string(63, 'a'));
  EXPECT_EQ(chain_roster_config_from_env().error(),
            (ChainRosterError{ChainRosterError::Kind::NotBound,
                              "TAVRIN_RELAY_CHAIN_GENESIS — не 64 hex-символа"}));

  // Display order 00 01 .. 1f, upper case, with blanks: stored reversed.
  std::string display_hex;
  // Byte i has the value i, so a reversal shows at both ends: the last displayed byte, 1f, must
  // come out as genesis[0] = 31, and the first, 00, as genesis[31].
  for (int i = 0; i < 32; ++i) display_hex += base::to_hex(base::Bytes{uint8_t(i)});
  std::ranges::transform(display_hex, display_hex.begin(), ::toupper);
  env.set(kChainGenesisVar, "  " + display_hex + " ");
  auto config = chain_roster_config_from_env();
  ASSERT_TRUE(config) << display(config.error());
  // The second check, after the one on the expected, is on the optional inside it; the lines below
  // go through both.
  ASSERT_TRUE(*config);
  EXPECT_EQ((*config)->gateway_url, "http://127.0.0.1:9");
  // The chain id used when its variable is unset.
  EXPECT_EQ((*config)->chain_id, "tavrin-testnet");
  EXPECT_EQ((*config)->genesis[0], 31);
  EXPECT_EQ((*config)->genesis[31], 0);
  EXPECT_EQ((*config)->pin, std::nullopt);
  EXPECT_EQ((*config)->unanchored_until, std::nullopt);

  // Replaces the default chain id, adds a pin without a successor and opens a window with a signed
  // height; each must arrive in the configuration unchanged in meaning.
  env.set(kChainIdVar, "tavrin-regtest");
  env.set(kGatewaySpkiVar, kPinA);
  env.set(kUnanchoredUntilVar, "+500");
  config = chain_roster_config_from_env();
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)->chain_id, "tavrin-regtest");
  EXPECT_EQ((*config)->pin, (messenger_relay_client::RelayTlsPin{filled(0xaa), std::nullopt}));
  EXPECT_EQ((*config)->unanchored_until, 500);  // a network this build does not know

  // A window that does not parse fails the whole configuration instead of being dropped, and the
  // parser's message follows a lead that names the window.
  env.set(kUnanchoredUntilVar, "0");
  auto window = chain_roster_config_from_env();
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().kind, ChainRosterError::Kind::Window);
  EXPECT_EQ(display(window.error()).rfind("окно без якоря D-374: " + std::string(kUnanchoredUntilVar) +
                                          "=\"0\" — не положительная высота",
                                          0),
            0u);
  // The window is still "0" from the step above, yet the error is about the pin: pins are judged
  // before the window.
  env.set(kGatewaySpkiNextVar, kEmptyUpper);
  auto pin = chain_roster_config_from_env();
  ASSERT_FALSE(pin);
  EXPECT_EQ(display(pin.error()).rfind("пин шлюза: TAVRIN_RELAY_GATEWAY_SPKI_NEXT=", 0), 0u);
}

}  // namespace
}  // namespace messenger_relay_server::chain_roster
