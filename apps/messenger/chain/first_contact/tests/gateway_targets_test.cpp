/*
 * Checks how gateway addresses and certificate pins from a bootstrap file become targets, and
 * which of those targets a client may be built for. Targets feed a pin book through
 * remember_gateway_pins; later lookups, clients and reports find the pin there by the cleaned-up
 * base. The book is reached through free functions and keeps what earlier calls put in it, so the
 * tests use separate host names and remember pins before asking for what depends on them. The last
 * test covers reading 32-byte hex in its two byte orders.
 */
#include "messenger_app/first_contact/gateway_targets.h"

#include <gtest/gtest.h>

#include "http/testing/certificates.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_gateway_client/testing/fake_gateway.h"

namespace messenger_app::first_contact {
namespace {

using messenger_registration::bootstrap::AnchorKind;
using messenger_registration::bootstrap::BootstrapAnchor;
using messenger_registration::bootstrap::BootstrapGateway;
using messenger_registration::bootstrap::TavrinBootstrapV1;
using Kind = GatewayError::Kind;

const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

// Dereferences the parse result unchecked, so pass only valid 64-digit hex. Malformed pins go
// through gateway() as raw text instead.
SpkiPin pin_of(const std::string& hex) { return *SpkiPin::from_hex(hex); }

// The pin stays unparsed text, so a bad one reaches the code under test; leaving it out makes an
// unpinned entry.
BootstrapGateway gateway(std::string url, std::optional<std::string> pin = std::nullopt) {
  return {.url = std::move(url), .operator_name = "op", .spki_sha256 = std::move(pin)};
}

TEST(GatewayTargets, FromTheFileGateways) {
  struct Case {
    const char* name;
    std::vector<BootstrapGateway> entries;
    // Accepted targets in entry order, then refused entries with their base and reason. A refusal
    // doesn't stop the entries after it.
    GatewayTargets expected;
  } cases[] = {
      {"pinned after unpinned: the first entry of a base wins",
       {gateway("https://g1.example"), gateway("https://g1.example/", kHexA)},
       {{GatewayTarget::unpinned("https://g1.example")}, {}}},
      {"unpinned after pinned",
       {gateway("https://g1.example", kHexA), gateway(" https://g1.example")},
       {{{"https://g1.example", pin_of(kHexA)}}, {}}},
      {"a later entry's bad pin is not looked at",
       {gateway("https://g1.example"), gateway("https://g1.example", "xyz")},
       {{GatewayTarget::unpinned("https://g1.example")}, {}}},
      {"blank and slash-only bases are skipped",
       {gateway(""), gateway(" \t\u00a0"), gateway(" /// "), gateway("https://g2.example")},
       {{GatewayTarget::unpinned("https://g2.example")}, {}}},
      {"a three-letter pin refuses its entry",
       {gateway("https://g3.example//", "abc"), gateway("https://g4.example")},
       {{GatewayTarget::unpinned("https://g4.example")},
        {{"https://g3.example", "spki_sha256 не 64 hex: \"abc\""}}}},
      {"the pin text in its debug form",
       {gateway("https://g3.example", "a\"b\n")},
       {{}, {{"https://g3.example", "spki_sha256 не 64 hex: \"a\\\"b\\n\""}}}},
      {"pins of either case with blanks read; bases differing in case are two gateways",
       {gateway(" https://G5.example/\u3000", "  " + std::string(64, 'B') + " "),
        gateway("https://g5.example", kHexA)},
       {{{"https://G5.example", pin_of(kHexB)}, {"https://g5.example", pin_of(kHexA)}}, {}}},
      {"no entries", {}, {}},
  };
  // The list and the file holding it must give the same result, so each case runs through both
  // entry points.
  for (const auto& c : cases) {
    EXPECT_EQ(gateway_targets_from_list(c.entries), c.expected) << c.name;
    TavrinBootstrapV1 file{.gateways = c.entries};
    EXPECT_EQ(gateway_targets_from_file(file), c.expected) << c.name;
  }
}

TEST(GatewayTargets, FromTheFileClearnetAnchors) {
  TavrinBootstrapV1 file{
      .gateways = {gateway("https://not-an-anchor.example")},
      .anchors = {
          {.kind = AnchorKind::Onion, .endpoint = "abcdef.onion:443", .spki_sha256 = kHexA},
          {.kind = AnchorKind::Clearnet, .endpoint = "https://a1.example/", .spki_sha256 = kHexA},
          {.kind = AnchorKind::Clearnet, .endpoint = "https://a2.example", .spki_sha256 = "0"},
          {.kind = AnchorKind::Clearnet, .endpoint = "https://a1.example", .spki_sha256 = kHexB},
          {.kind = AnchorKind::Clearnet, .endpoint = "https://a3.example"},
      }};
  // The onion anchor and the plain gateway entry leave no trace, not even a refusal. The second a1
  // entry loses to the first, so kHexA stays; a2 is refused for its one-digit pin, and a3 is kept
  // without one.
  EXPECT_EQ(anchor_targets_from_file(file),
            (GatewayTargets{{{"https://a1.example", pin_of(kHexA)},
                             GatewayTarget::unpinned("https://a3.example")},
                            {{"https://a2.example", "spki_sha256 не 64 hex: \"0\""}}}));
}

TEST(GatewayPinBook, PinsFoundByTheBaseKeyAddedAndReplacedNeverRemoved) {
  // Holds only while no pin was remembered for this host. Since pins are never removed, other
  // tests in this binary must not use it.
  EXPECT_EQ(gateway_pin_for_base("https://book1.example"), std::nullopt);
  const GatewayTarget first[] = {{"https://book1.example", pin_of(kHexA)},
                                 GatewayTarget::unpinned("https://book2.example")};
  remember_gateway_pins(first);

  // The blanks, the newline and both slashes go before the lookup, so this spelling still finds
  // the pin stored under the plain base.
  auto client = MUST(gateway_client("  https://book1.example//\n", TransportConfig::direct()));
  EXPECT_EQ(client.base(), "https://book1.example");
  EXPECT_EQ(client.pin(), pin_of(kHexA));
  EXPECT_EQ(gateway_pin_for_base("https://book1.example/"), pin_of(kHexA));
  // Letter case is kept in the key, as in the target list, so this spelling finds nothing.
  EXPECT_EQ(gateway_pin_for_base("https://BOOK1.example"), std::nullopt);
  EXPECT_EQ(gateway_pin_for_base("https://book2.example"), std::nullopt);

  // A newer file replaces the pin; one that names the base unpinned leaves it.
  const GatewayTarget replacing[] = {{"https://book1.example", pin_of(kHexB)}};
  remember_gateway_pins(replacing);
  const GatewayTarget unpinning[] = {GatewayTarget::unpinned("https://book1.example")};
  remember_gateway_pins(unpinning);
  EXPECT_EQ(gateway_pin_for_base("https://book1.example"), pin_of(kHexB));

  // A target's own pin wins over the book; without one the book's pin is used.
  EXPECT_EQ(MUST(gateway_client_for({"https://book1.example", pin_of(kHexA)}, {})).pin(),
            pin_of(kHexA));
  // Getting kHexB here also shows that the call above, with its own kHexA, did not change the
  // book.
  EXPECT_EQ(MUST(gateway_client_for(GatewayTarget::unpinned("https://book1.example"), {})).pin(),
            pin_of(kHexB));

  // Without a pin only loopback and onion gateways are reached.
  struct Case {
    std::string base;
    // Empty means that the client must be built.
    std::optional<Kind> refusal;
  } cases[] = {
      {"https://book2.example", Kind::SpkiPinMissing},
      {"http://book2.example", Kind::InsecureTransport},
      {"http://127.0.0.1:9/", std::nullopt},
      {"http://gatewayxyz.onion", std::nullopt},
  };
  // The transport is judged before the pin: book2 over http has neither TLS nor a pin, and the
  // answer is InsecureTransport, not SpkiPinMissing.
  for (const auto& c : cases) {
    auto built = gateway_client(c.base, {});
    auto target = gateway_client_for(GatewayTarget::unpinned(c.base), {});
    if (c.refusal) {
      // A fatal check, because error() may be read only when there is no value.
      ASSERT_FALSE(built.has_value()) << c.base;
      EXPECT_EQ(built.error().kind(), *c.refusal) << c.base;
      ASSERT_FALSE(target.has_value()) << c.base;
      EXPECT_EQ(target.error().kind(), *c.refusal) << c.base;
    } else {
      EXPECT_TRUE(built.has_value()) << c.base;
      EXPECT_TRUE(target.has_value()) << c.base;
    }
  }
}

TEST(GatewayPinBook, TheBookPinGuardsALiveGateway) {
  messenger_gateway_client::testing::FakeGateway live(
      http::testing::TestCertificate::make({.common_name = "gateway.test"}));
  // Builds a new client on each call, so each answer reflects the pin in the book at that moment.
  // TRY hands a refusal to build back as the lambda's own error.
  auto ask = [&]() -> base::Result<messenger_gateway_client::ServerInfo, GatewayError> {
    auto client = TRY(gateway_client(live.base() + "/", {.timeout_secs = 5}));
    client.with_profiles(messenger_gateway_client::testing::desktop_profiles());
    return client.server_info();
  };
  // Unpinned, the loopback gateway is reached with any certificate.
  EXPECT_TRUE(ask().has_value());

  // Loopback only lifts the need for a pin. Once the book has one for this base, the certificate
  // must match it.
  const GatewayTarget wrong[] = {{live.base(), pin_of(kHexA)}};
  remember_gateway_pins(wrong);
  auto refused = ask();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::SpkiPinMismatch);

  const GatewayTarget right[] = {{live.base(), live.pin()}};
  remember_gateway_pins(right);
  EXPECT_TRUE(ask().has_value());
}

TEST(GatewayPinReport, SourcesAndRefusals) {
  // The second base is plain http on purpose: its pin is reported, yet doesn't lift the
  // InsecureTransport refusal.
  const GatewayTarget pinned[] = {{"https://report1.example", pin_of(kHexA)},
                                  {"http://report2.example", pin_of(kHexB)}};
  remember_gateway_pins(pinned);
  const std::string onion = "http://" + std::string(56, 'x') + ".onion";
  struct Case {
    std::string base;
    GatewayPinReport expected;
  } cases[] = {
      {" https://report1.example/ ",
       {"https://report1.example", kHexA, "bootstrap-file", std::nullopt}},
      {"https://report3.example", {"https://report3.example", {}, "none", "SpkiPinMissing"}},
      {"http://report3.example", {"http://report3.example", {}, "none", "InsecureTransport"}},
      {"http://report2.example",
       {"http://report2.example", kHexB, "bootstrap-file", "InsecureTransport"}},
      {"http://localhost:8080/", {"http://localhost:8080", {}, "loopback", std::nullopt}},
      {onion, {onion, {}, "onion", std::nullopt}},
      {" // ", {"", {}, "unset", std::nullopt}},
  };
  // A base that cleans up to nothing, such as " // ", is reported as "unset" with no refusal,
  // unlike a real address without a pin.
  for (const auto& c : cases) EXPECT_EQ(gateway_pin_report(c.base), c.expected) << c.base;

  // Compared as exact text, so key order counts, and an absent pin or refusal must be written as
  // null rather than left out.
  EXPECT_EQ(to_json(gateway_pin_report("https://report1.example")),
            R"({"base":"https://report1.example","spki_sha256":")" + kHexA +
                R"(","source":"bootstrap-file","refusal":null})");
  EXPECT_EQ(to_json(gateway_pin_report("")),
            R"({"base":"","spki_sha256":null,"source":"unset","refusal":null})");
}

TEST(GatewayRefusalName, ShortNamesAndDebugForms) {
  EXPECT_EQ(gateway_refusal_name(Kind::InsecureTransport), "InsecureTransport");
  EXPECT_EQ(gateway_refusal_name(Kind::SpkiPinMissing), "SpkiPinMissing");
  EXPECT_EQ(gateway_refusal_name(Kind::ProxyRequired), "ProxyRequired");
  // A status carries its code, so the name includes the number.
  EXPECT_EQ(gateway_refusal_name(GatewayError::status(503)), "Status(503)");
}

TEST(ChainHex, InternalAndDisplayOrder) {
  // Bytes 0x00 to 0x1f in order, so each position is recognisable; the last digits are upper case
  // to show that both cases are read.
  const std::string digits = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
  Hash32 written{};
  for (size_t i = 0; i < 32; ++i) written[i] = uint8_t(i);
  // The display form is reversed by whole bytes, not by digits: the final "1F" becomes the first
  // byte, 0x1f, not 0xf1.
  Hash32 reversed = written;
  std::reverse(reversed.begin(), reversed.end());

  EXPECT_EQ(hex32_internal(digits), written);
  EXPECT_EQ(hex32_internal(" \t" + digits + "\n"), written);
  EXPECT_EQ(genesis_internal_from_display(digits), reversed);
  EXPECT_EQ(genesis_internal_from_display("\u2003" + digits + " "), reversed);
  // The sign, "g" and inner-blank strings are still 64 characters long, so a length check alone
  // would let them through. Blanks are dropped only at the ends.
  for (const std::string& bad : {digits.substr(1), digits + "0", "+" + digits.substr(1),
                                 "-" + digits.substr(1), digits.substr(0, 63) + "g",
                                 digits.substr(0, 32) + " " + digits.substr(33), std::string()}) {
    EXPECT_EQ(hex32_internal(bad), std::nullopt) << bad;
    EXPECT_EQ(genesis_internal_from_display(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace messenger_app::first_contact
