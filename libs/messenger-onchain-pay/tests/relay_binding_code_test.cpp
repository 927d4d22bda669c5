/*
 * Checks the text form that ties a relay's public key to its endpoint: prefix, key, endpoint and a
 * short hash of the endpoint, joined by '#'. A good code is parsed, compared field by field and
 * printed again; bad ones must each fail with their own detail text. The last checks pin how the
 * related transaction errors are worded.
 */
#include "messenger_onchain_pay/relay_stake/relay_binding_code.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace messenger_onchain_pay::relay_stake {
namespace {

// SHA-256("relay.example.net:443")[..8], from Python hashlib.
constexpr std::string_view kEndpoint = "relay.example.net:443";
constexpr std::string_view kEndpointHash = "09bfccc0917fe23c";
const std::string kKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Joins the parts without checking them, so the refusal rows can use it to build malformed codes.
std::string code(std::string_view key, std::string_view endpoint, std::string_view hash) {
  return "tavrin-relay:" + std::string(key) + "#" + std::string(endpoint) + "#" +
         std::string(hash);
}

TEST(RelayBindingCodes, ParsesAndPrints) {
  // Whitespace around the whole code is dropped, so to_text below gives the code without it.
  const auto parsed = MUST(RelayBindingCode::parse(" \t" + code(kKey, kEndpoint, kEndpointHash) +
                                                   "\n"));
  EXPECT_EQ(base::to_hex(parsed.relay_pubkey), kKey);
  EXPECT_EQ(parsed.endpoint, kEndpoint);
  EXPECT_EQ(base::to_hex(parsed.endpoint_hash), kEndpointHash);
  EXPECT_EQ(parsed.to_text(), code(kKey, kEndpoint, kEndpointHash));
  EXPECT_EQ(base::to_hex(endpoint_sha256_prefix(base::as_bytes(kEndpoint))), kEndpointHash);

  // Hex digits are accepted in either case. The results compare equal because the key and hash are
  // held as bytes, not as text.
  std::string upper = kKey;
  for (auto& c : upper) c = char(std::toupper(c));
  EXPECT_EQ(MUST(RelayBindingCode::parse(code(upper, kEndpoint, "09BFCCC0917FE23C"))), parsed);
}

// The rows separate decoding from length: 63 key digits are an odd count and so not hex, while 62
// decode to 31 bytes and fail on length. The hash does the same with 15 and 14 digits. Unlike the
// hex digits, the 'tavrin-relay:' prefix must match in case.
TEST(RelayBindingCodes, Refusals) {
  const struct {
    std::string text;
    std::string detail;
  } cases[] = {
      {"Tavrin-relay:" + kKey + "#" + std::string(kEndpoint) + "#" + std::string(kEndpointHash),
       "missing 'tavrin-relay:' prefix"},
      {code(kKey, kEndpoint, kEndpointHash) + "#x", "expected <pubkey>#<endpoint>#<ephash>"},
      {"tavrin-relay:" + kKey + "#" + std::string(kEndpoint), "expected <pubkey>#<endpoint>#<ephash>"},
      {code(kKey.substr(1), kEndpoint, kEndpointHash), "relay pubkey is not hex"},
      {code(kKey.substr(0, 62) + "zz", kEndpoint, kEndpointHash), "relay pubkey is not hex"},
      {code(kKey.substr(2), kEndpoint, kEndpointHash), "relay pubkey must be 32 bytes"},
      {code(kKey, "", kEndpointHash), "empty endpoint"},
      {code(kKey, kEndpoint, "09bfccc0917fe23"), "endpoint hash is not hex"},
      {code(kKey, kEndpoint, "09bfccc0917fe2"), "endpoint hash must be 8 bytes (16 hex)"},
      {code(kKey, kEndpoint, "09bfccc0917fe23d"),
       "endpoint hash does not match the endpoint (corrupted or forged code)"},
      // The parts are not trimmed: a space changes the endpoint the hash is over.
      {code(kKey, std::string(kEndpoint) + " ", kEndpointHash),
       "endpoint hash does not match the endpoint (corrupted or forged code)"},
  };
  for (const auto& c : cases) {
    auto parsed = RelayBindingCode::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), RelayTxError(relay_tx_error::BindingCode{c.detail})) << c.text;
  }
  EXPECT_EQ(display(RelayTxError(relay_tx_error::BindingCode{"empty endpoint"})),
            "relay binding code malformed: empty endpoint");
  EXPECT_EQ(display(RelayTxError(relay_tx_error::RelayIdLength{})), "relay_id must be 32 bytes");
  EXPECT_EQ(display(RelayTxError(relay_tx_error::PayoutKeyHashLength{})),
            "payout_key_hash must be 20 bytes");
  // The first number is the actual size, the second the limit.
  EXPECT_EQ(display(RelayTxError(relay_tx_error::TrepScriptTooLarge{90, 83})),
            "TREP script is 90 bytes, node relays at most 83");
}

}  // namespace
}  // namespace messenger_onchain_pay::relay_stake
