/*
 * Pins how announcement settings are read from the environment, completed with a validity height
 * from the chain tip, and turned into descriptor content. Malformed numbers fall back to a default
 * instead of failing, and the tables list which spellings count as malformed. The issuance values
 * (number, height, next pin) travel with the settings but stay out of the content. The last test
 * fixes the operator-facing error texts.
 */
#include "messenger_relay_server/announce_settings.h"

#include <gtest/gtest.h>

#include "base/testing/byte_fixtures.h"
#include "descriptor_fixture.h"
#include "messenger_relay_server/testing/env_guard.h"

namespace messenger_relay_server {
namespace {

using announce::AnnounceError;
using announce::AnnounceSettings;
using base::testing::filled;
using descriptor_testing::filled_key;

TEST(AnnounceSettings, EnvironmentValuesAndTheirDefaults) {
  EnvGuard env;
  // The argument is the database limit and comes back unchanged as `max_db_bytes`; the other
  // values here are the defaults for unset variables.
  auto plain = announce::settings_from_env(777);
  EXPECT_EQ(plain.label, "");
  EXPECT_EQ(plain.public_https, "");
  EXPECT_EQ(plain.public_onion, std::nullopt);
  EXPECT_EQ(plain.registry_url, std::nullopt);
  EXPECT_EQ(plain.interval_secs, 600u);
  EXPECT_FALSE(plain.official);
  EXPECT_EQ(plain.max_db_bytes, 777u);
  EXPECT_TRUE(plain.tls_spki.empty());
  EXPECT_EQ(plain.issuance, announce::DescriptorIssuance{});

  env.set("TAVRIN_RELAY_LABEL", " spaced label ");
  env.set("TAVRIN_RELAY_PUBLIC_HTTPS", "https://r.test");
  env.set("TAVRIN_RELAY_PUBLIC_ONION", "");
  env.set("TAVRIN_RELAY_REGISTRY_URL", "https://registry.test/");
  env.set("TAVRIN_RELAY_OPERATOR_ID", "op");
  env.set("TAVRIN_RELAY_GEO", "nl");
  auto set = announce::settings_from_env(0);
  EXPECT_EQ(set.label, " spaced label ");  // taken exactly as written
  EXPECT_EQ(set.public_https, "https://r.test");
  EXPECT_EQ(set.public_onion, std::nullopt);  // empty counts as unset
  EXPECT_EQ(set.registry_url, "https://registry.test/");
  EXPECT_EQ(set.operator_id, "op");
  EXPECT_EQ(set.provider_id, std::nullopt);
  EXPECT_EQ(set.geo, "nl");
}

TEST(AnnounceSettings, IntervalOfficialAndIssuanceReadStrictly) {
  EnvGuard env;
  struct Interval {
    const char* text;
    uint64_t secs;
  };
  // Zero, text, a negative number and a leading space all give the default of 600 seconds. A
  // leading plus is accepted, so "+30" means 30.
  for (const Interval& c : {Interval{"0", 600}, Interval{"abc", 600}, Interval{"-5", 600},
                            Interval{" 60", 600}, Interval{"+30", 30}, Interval{"45", 45}}) {
    env.set("TAVRIN_RELAY_ANNOUNCE_INTERVAL_SECS", c.text);
    EXPECT_EQ(announce::settings_from_env(0).interval_secs, c.secs) << c.text;
  }
  struct Official {
    const char* text;
    bool official;
  };
  // The match is exact: "1" and "true" switch the flag on, while other case or a surrounding space
  // leaves it off.
  for (const Official& c : {Official{"TRUE", false}, Official{"yes", false}, Official{"1", true},
                            Official{"true", true}, Official{" true", false}}) {
    env.set("TAVRIN_RELAY_OFFICIAL", c.text);
    EXPECT_EQ(announce::settings_from_env(0).official, c.official) << c.text;
  }
  const std::string digits(64, 'a');
  struct Next {
    std::string text;
    std::optional<descriptor_testing::Hash32> pin;
  };
  // Unlike the flag and the interval, the pin is trimmed first. It needs 64 hex digits in either
  // case, which make 32 bytes; 62 or 66 digits, or a stray "g", give no pin.
  const Next nexts[] = {
      {"  " + digits + "\t", filled(0xaa)},
      {std::string(64, 'B'), filled(0xbb)},
      {std::string(62, 'a'), std::nullopt},
      {std::string(66, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
  };
  for (const auto& c : nexts) {
    env.set("TAVRIN_RELAY_TLS_SPKI_NEXT", c.text);
    EXPECT_EQ(announce::issuance_from_env().tls_spki_next, c.pin) << c.text;
  }
  struct Height {
    const char* text;
    uint32_t height;
  };
  // The height must fit 32 bits: 4294967295 is kept, while one more gives 0. Zero is also the
  // value that lets the height be derived from the tip later.
  for (const Height& c : {Height{"4294967296", 0}, Height{"4294967295", 4294967295u},
                          Height{"+5000", 5000}, Height{"x", 0}, Height{" 5", 0}}) {
    env.set("TAVRIN_RELAY_DESCRIPTOR_VALID_UNTIL_HEIGHT", c.text);
    auto issuance = announce::issuance_from_env();
    EXPECT_EQ(issuance.valid_until_height, c.height) << c.text;
    // The sequence number is not taken from the environment; it stays 0 until an issuance assigns
    // one.
    EXPECT_EQ(issuance.seq, 0u);
  }
}

// A nonzero explicit height wins over both tip and floor. Otherwise the tip is rounded down to a
// multiple of 10080 and 20220 is added, with the floor as lower bound.
TEST(AnnounceSettings, ValidityHeightFollowsTheTip) {
  struct Case {
    uint32_t explicit_height;
    std::optional<uint32_t> tip;
    uint32_t floor;
    uint32_t height;
  };
  // Tip 123456 rounds down to 120960, and adding 20220 gives 141180. Tips 0 to 10079 share the
  // result 20220, so the height, and with it the descriptor, changes once per 10080 blocks. The
  // largest tip saturates instead of wrapping, and without a tip the floor is used as it stands.
  const Case cases[] = {
      {0, 0, 0, 20220},           {0, 1, 0, 20220},         {0, 10079, 0, 20220},
      {0, 10080, 0, 30300},       {0, 123456, 0, 141180},   {0, 4294967295u, 0, 4294967295u},
      {0, 10080, 50000, 50000},   {0, std::nullopt, 0, 0},  {0, std::nullopt, 777, 777},
      {5000, 10080, 50000, 5000}, {5000, std::nullopt, 9, 5000},
  };
  for (const auto& c : cases) {
    AnnounceSettings settings = descriptor_testing::reachable_settings();
    settings.issuance.valid_until_height = c.explicit_height;
    auto resolved = settings.at_tip(c.tip, c.floor);
    EXPECT_EQ(resolved.issuance.valid_until_height, c.height)
        << c.explicit_height << " " << c.tip.value_or(0) << " " << c.floor;
    // Putting the original height back must restore equality, which proves that resolving changed
    // no other setting.
    resolved.issuance.valid_until_height = c.explicit_height;
    EXPECT_EQ(resolved, settings);
  }
}

TEST(AnnounceSettings, DescriptorContentFromTheSettings) {
  auto key = filled_key(0x21);
  auto settings = descriptor_testing::reachable_settings();
  settings.public_onion = "http://abc.onion";
  settings.official = true;
  settings.geo = "de";
  settings.tls_spki = base::Bytes{1, 2, 3};
  settings.issuance = {9, 1234, filled(7)};  // not part of the content
  auto d = announce::descriptor_content(key, settings).value();
  // The public key appears twice, in the descriptor and in its endpoint, and both must be the
  // signing key's.
  base::Bytes public_key(key.public_key_bytes().begin(), key.public_key_bytes().end());
  EXPECT_EQ(d.relay_pubkey, public_key);
  EXPECT_EQ(d.endpoint.relay_pubkey, public_key);
  EXPECT_EQ(d.endpoint.label, "relay-a");
  EXPECT_EQ(d.endpoint.https, "https://relay-a.test");
  EXPECT_EQ(d.endpoint.onion, "http://abc.onion");
  EXPECT_EQ(d.endpoint.bridge, std::nullopt);
  EXPECT_TRUE(d.endpoint.official);
  EXPECT_EQ(d.endpoint.geo, "de");
  EXPECT_EQ(d.endpoint.tls_spki, settings.tls_spki);
  EXPECT_EQ(d.capabilities.flags(), 0x31);  // message, clearnet, onion
  EXPECT_EQ(d.protocol_version, 3u);
  EXPECT_EQ(d.max_db_bytes, uint64_t(1) << 30);
  EXPECT_EQ(d.stake_commitment, std::nullopt);

  auto onion_only = descriptor_testing::reachable_settings();
  // One address is enough: without https the onion base carries the descriptor, and the clearnet
  // capability goes off with it.
  onion_only.public_https.clear();
  onion_only.public_onion = "http://abc.onion";
  auto o = announce::descriptor_content(key, onion_only).value();
  EXPECT_EQ(o.endpoint.https, "");
  EXPECT_FALSE(o.capabilities.clearnet);
  EXPECT_TRUE(o.capabilities.onion);

  auto nowhere = descriptor_testing::reachable_settings();
  nowhere.public_https.clear();
  // An empty onion string counts as no address even when set directly, so nothing reachable is
  // left and no content is built.
  nowhere.public_onion = "";
  EXPECT_EQ(announce::descriptor_content(key, nowhere).error().kind,
            AnnounceError::Kind::NoReachableAddress);
}

TEST(AnnounceSettings, ErrorTexts) {
  using Kind = AnnounceError::Kind;
  AnnounceError sign{Kind::Sign};
  // This kind carries a nested signing error, whose own name ends the text: `ForeignIdentity` is
  // shown as "KeyMismatch".
  sign.sign = messenger_registration::descriptor::DescriptorError{
      messenger_registration::descriptor::DescriptorError::Kind::ForeignIdentity};
  // The rejection keeps the HTTP status and the registry's answer, and both appear in the text.
  AnnounceError rejected{Kind::Rejected, 409, "seq taken"};
  struct Case {
    AnnounceError error;
    const char* text;
  };
  const Case cases[] = {
      {{Kind::Disabled}, "announcing is disabled (no registry URL configured)"},
      {rejected, "registry rejected the announcement: HTTP 409 seq taken"},
      {{Kind::NoReachableAddress}, "relay declares neither an https nor an onion base"},
      {sign, "descriptor self-signing refused: KeyMismatch"},
      {{Kind::NoIdentity}, "relay has no relay_identity_v1 key"},
      {AnnounceError::transport("timed out"), "registry unreachable: timed out"},
      {AnnounceError::state("read descriptor state: Internal"),
       "descriptor state: read descriptor state: Internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(announce::display(c.error), c.text);
  // The debug form names the kind and quotes the message, without the prefix used for display.
  EXPECT_EQ(announce::debug_text(AnnounceError::state("write boundary anchor: Internal")),
            "State(\"write boundary anchor: Internal\")");
}

}  // namespace
}  // namespace messenger_relay_server
