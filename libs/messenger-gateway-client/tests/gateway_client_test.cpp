/*
 * Checks which gateways a client may be built for and which chain it then holds them to. Building
 * decides on the base address, the proxy and the TLS pin; afterwards profiles, an expected network
 * or genesis, a chain and a checkpoint are set on the client, and the check functions judge
 * against them. Most tests are tables over clients that send nothing, and a few talk to servers on
 * the loopback address. The extra CA file is a process-wide setting, so the test that sets it also
 * clears it.
 */
#include "messenger_gateway_client/gateway_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "base/testing/byte_fixtures.h"
#include "http/testing/handlers.h"
#include "http/testing/loopback_server.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/signed_bytes.h"
#include "messenger_relay_client/tls_ca_file.h"

namespace messenger_gateway_client {
namespace {

namespace t = http::testing;
using base::testing::filled;
using Kind = GatewayError::Kind;
using spki_pin::SpkiPin;
using testing::desktop_profiles;
using testing::kAcceptedProfile;
using testing::kRetiredProfile;
using testing::relay_server_profiles;

SpkiPin some_pin() { return SpkiPin(filled(7)); }

TEST(GatewayClientBuild, TransportRulesAndRefusals) {
  using messenger_relay_client::RelayTlsPin;
  auto proxied = TransportConfig::socks5("127.0.0.1:9050", true);
  // Only the second of the two keys is given. Such a pin does not count as one for the current
  // connection, and the build is refused as if the pin were missing.
  TransportConfig next_only{.tls_pin = RelayTlsPin{std::nullopt, filled(2)}};
  TransportConfig transport_pin{.tls_pin = RelayTlsPin{filled(1), filled(2)}};
  struct Case {
    const char* name;
    const char* base;
    TransportConfig transport;
    std::optional<SpkiPin> pin;
    std::optional<Kind> refused;  // nothing: built
    const char* kept_base = nullptr;
  } cases[] = {
      {"loopback http", "http://127.0.0.1:8090/", {}, {}, {}, "http://127.0.0.1:8090"},
      {"loopback http, many slashes", "http://localhost:1///", {}, {}, {}, "http://localhost:1"},
      {"loopback https, unpinned", "https://localhost:9443", {}, {}, {}},
      {"onion http", "http://gatewayabc.onion", proxied, {}, {}},
      {"public http", "http://gateway.example", {}, {}, Kind::InsecureTransport},
      {"public https without a pin", "https://gateway.example", {}, {}, Kind::SpkiPinMissing},
      {"public address, https", "https://192.0.2.1", {}, {}, Kind::SpkiPinMissing},
      {"public https pinned",
       "https://gateway.example/",
       {},
       some_pin(),
       {},
       "https://gateway.example"},
      {"loopback http pinned", "http://127.0.0.1:8090", {}, some_pin(), Kind::InsecureTransport},
      {"transport pin", "https://gateway.example", transport_pin, {}, {}},
      {"transport pin, no current key",
       "https://gateway.example",
       next_only,
       {},
       Kind::SpkiPinMissing},
      {"transport pin on http", "http://127.0.0.1:1", transport_pin, {}, Kind::InsecureTransport},
      {"proxy demanded, none given",
       "http://127.0.0.1:1",
       {.use_proxy = true},
       {},
       Kind::ProxyRequired},
      {"proxy required, not used",
       "http://127.0.0.1:1",
       {.proxy_required = true},
       {},
       Kind::ProxyRequired},
      {"unusable proxy",
       "http://127.0.0.1:1",
       {.proxy_url = "ftp://127.0.0.1:21", .use_proxy = true},
       {},
       Kind::ProxyRequired},
      {"unusable proxy, pinned",
       "https://gateway.example",
       {.proxy_url = "ftp://127.0.0.1:21", .use_proxy = true},
       some_pin(),
       Kind::ProxyRequired},
      {"hosts parsed differently",
       "http://127.0.0.1\\@gateway.example/",
       {},
       {},
       Kind::InsecureTransport},
  };
  for (const auto& c : cases) {
    auto client = GatewayClient::for_gateway(c.base, c.transport, c.pin);
    if (c.refused) {
      ASSERT_FALSE(client.has_value()) << c.name;
      // The exact kind matters: an unusable proxy must end as ProxyRequired, with or without a
      // pin, and not fall back to a direct connection.
      EXPECT_EQ(client.error(), GatewayError(*c.refused)) << c.name;
      continue;
    }
    ASSERT_TRUE(client.has_value()) << c.name << ": " << debug(client.error());
    if (c.kept_base) {
      EXPECT_EQ(client->base(), c.kept_base) << c.name;
    }
    // The pin may come from the argument or from the transport; either one has to end up in the
    // client.
    EXPECT_EQ(client->pin().has_value(), c.pin || c.transport.tls_pin) << c.name;
    // A new client is bound to nothing: no network, no chain, no work floor, and no server checked
    // yet.
    EXPECT_EQ(client->network(), std::nullopt) << c.name;
    EXPECT_EQ(client->chain(), std::nullopt) << c.name;
    EXPECT_EQ(client->work_floor(), 0u) << c.name;
    EXPECT_FALSE(client->server_checked()) << c.name;
  }

  // with_transport alone does not demand a pin of an https base.
  EXPECT_TRUE(GatewayClient::with_transport("https://gateway.example", {}).has_value());
  // The ban on plain http to a public host holds here too; only the demand for a pin belongs to
  // for_gateway.
  EXPECT_EQ(GatewayClient::with_transport("http://gateway.example", {}).error(),
            GatewayError(Kind::InsecureTransport));
  // A cap of 0 becomes 1.
  EXPECT_EQ(MUST(GatewayClient::for_gateway("http://127.0.0.1:1", {.max_body_bytes = 0}, {}))
                .max_body_bytes(),
            1u);
  // With a pin at hand, the HTTP client builder still refuses a transport that demands a proxy but
  // names none.
  EXPECT_TRUE(pinned_http_client_for(some_pin(), {}).has_value());
  EXPECT_EQ(pinned_http_client_for(some_pin(), {.use_proxy = true}).error(),
            GatewayError(Kind::ProxyRequired));
}

TEST(GatewayClientBuild, ProxyUrlsAndExemptions) {
  // SOCKS schemes are rewritten to the forms that let the proxy resolve host names: socks5 becomes
  // socks5h, socks4 becomes socks4a, and an address without a scheme counts as socks5. Blanks and
  // capitals are tolerated, and an http proxy is kept as given.
  struct Case {
    TransportConfig transport;
    std::optional<std::string> url;
  } cases[] = {
      {TransportConfig::socks5("127.0.0.1:9050", false), "socks5h://127.0.0.1:9050"},
      {TransportConfig::socks5(" SOCKS4://127.0.0.1:9050 ", false), "socks4a://127.0.0.1:9050"},
      {TransportConfig::socks5("Socks5://127.0.0.1:9050", false), "socks5h://127.0.0.1:9050"},
      {TransportConfig::socks5("socks5h://127.0.0.1:9050", false), "socks5h://127.0.0.1:9050"},
      {TransportConfig::socks5("http://127.0.0.1:3128", false), "http://127.0.0.1:3128"},
      {{.proxy_url = "127.0.0.1:9050"}, std::nullopt},  // given but not used
  };
  for (const auto& c : cases) EXPECT_EQ(MUST(proxy_url_for(c.transport)), c.url);

  // The exemption depends on the host, not on the scheme, so https on the IPv6 loopback address is
  // exempt as well. Text without a host gets no exemption, which is the stricter result.
  EXPECT_EQ(unpinned_exemption("http://127.0.0.1:8080"), UnpinnedExemption::Loopback);
  EXPECT_EQ(unpinned_exemption("https://[::1]/"), UnpinnedExemption::Loopback);
  EXPECT_EQ(unpinned_exemption("http://abc.onion"), UnpinnedExemption::Onion);
  EXPECT_EQ(unpinned_exemption("https://gateway.example"), UnpinnedExemption::None);
  EXPECT_EQ(unpinned_exemption("no host"), UnpinnedExemption::None);
  // 32 bytes of 0xab written as hex, 64 digits in all.
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(presented_hex(filled(0xab)), ab);
  EXPECT_EQ(presented_hex(std::nullopt), std::nullopt);
}

TEST(GatewayClientTransport, SocksProxyReceivesTheHostName) {
  // Shared with the proxy's handler, which records each requested target there while the test
  // reads them afterwards.
  auto log = std::make_shared<t::SocksLog>();
  // The proxy answers with the server info itself, so the onion host need not exist and the log
  // shows exactly what the client asked for.
  t::LoopbackServer proxy(
      t::socks5_handler(log, t::respond_with(t::http_response(200, testing::server_info_body()))));
  auto transport = TransportConfig::socks5("127.0.0.1:" + std::to_string(proxy.port()), true);
  auto client = MUST(GatewayClient::for_gateway("http://gatewayxyz.onion:8080", transport, {}));
  client.with_profiles(desktop_profiles());
  auto info = client.server_info();
  ASSERT_TRUE(info.has_value()) << debug(info.error());
  EXPECT_EQ(info->best_height, 100u);
  auto targets = log->targets();
  // One request makes one proxied connection; a second target would mean the client had contacted
  // something else as well.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].address_type, 3);  // a name, resolved at the proxy
  EXPECT_EQ(targets[0].host, "gatewayxyz.onion");
  EXPECT_EQ(targets[0].port, 8080);
}

TEST(GatewayClientTransport, UnpinnedLoopbackHttpsAcceptsAnyCertificate) {
  // The certificate is made for another name and signed by no known authority, so the request can
  // succeed only if an unpinned loopback base skips certificate checks.
  testing::FakeGateway gateway(t::TestCertificate::make({.common_name = "not.localhost"}));
  auto client = MUST(GatewayClient::for_gateway(gateway.base(), {}, {}));
  client.with_profiles(desktop_profiles());
  EXPECT_TRUE(client.server_info().has_value());
}

TEST(GatewayClientTransport, TheExtraCaComesFromTheProcessSetting) {
  testing::FakeGateway gateway;
  std::string garbage = ::testing::TempDir() + "gateway_client_garbage_ca.pem";
  std::ofstream(garbage) << "not a certificate";
  // One path that does not exist and one file that is no certificate: neither may stop the client
  // from being built or from reaching a loopback gateway.
  for (const std::string& path : {std::string("/nonexistent/ca.pem"), garbage}) {
    // Set before the client is built, since the transport is put together there.
    messenger_relay_client::set_tls_ca_file(path);
    auto client = GatewayClient::for_gateway(gateway.base(), {}, {});
    ASSERT_TRUE(client.has_value()) << path;
    client->with_profiles(desktop_profiles());
    EXPECT_TRUE(client->server_info().has_value()) << path;
  }
  // The setting belongs to the whole process, so it is cleared for the tests that run after this
  // one.
  messenger_relay_client::set_tls_ca_file(std::nullopt);
  std::remove(garbage.c_str());
}

// Loopback http needs no pin, so this builds with empty settings. Nothing has to listen on port 1,
// because the tests that use it call only checks that send no request.
GatewayClient loopback_client(const ChainProfiles& profiles) {
  auto client = MUST(GatewayClient::for_gateway("http://127.0.0.1:1", {}, {}));
  client.with_profiles(profiles);
  return client;
}

TEST(GatewayClientBinding, NetworkCheckInBothBuilds) {
  // An expectation narrows what the build accepts and does not widen it: the desktop build refuses
  // main even when mainnet is expected. Labels are compared in canonical form, so test meets
  // testnet and regtest meets devnet. An unknown label has no canonical form and fails even
  // against the same text, while the relay build without an expectation lets it pass.
  struct Case {
    const char* declared;
    std::optional<std::string> expected;
    bool desktop_accepts;
    bool relay_accepts;
  } cases[] = {
      {"test", {}, true, true},
      {"testnet", {}, true, true},
      {"TESTNET", {}, true, true},
      {"tavrin-testnet", {}, true, true},
      {"ttav-closed", {}, true, true},
      {"main", {}, false, true},
      {"mainnet", {}, false, true},
      {"regtest", {}, false, true},
      {"no such network", {}, false, true},
      {"test", "testnet", true, true},
      {"test", "mainnet", false, false},
      {"main", "mainnet", false, true},
      {"regtest", "devnet", false, true},
      {"no such network", "no such network", false, false},
  };
  for (const auto& c : cases) {
    for (const ChainProfiles* profiles : {&desktop_profiles(), &relay_server_profiles()}) {
      GatewayClient client = loopback_client(*profiles);
      if (c.expected) client.expect_network(*c.expected);
      // The profiles are shared objects returned by reference, so comparing addresses tells which
      // build this round stands for.
      bool accepts = profiles == &desktop_profiles() ? c.desktop_accepts : c.relay_accepts;
      auto checked = client.check_network(c.declared);
      EXPECT_EQ(checked.has_value(), accepts) << c.declared << " / " << c.expected.value_or("-");
      if (!accepts) {
        EXPECT_EQ(checked.error(), GatewayError(Kind::ChainMismatch));
      }
    }
  }
}

TEST(GatewayClientBinding, GenesisCheckInBothBuilds) {
  const std::string accepted = kAcceptedProfile.genesis_hex;
  const std::string retired = kRetiredProfile.genesis_hex;
  const std::string foreign(64, 'f');
  std::string shouted = "  " + accepted + "\t";
  // The cast is needed because toupper is undefined for a negative char.
  for (auto& ch : shouted) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  auto retired_error = GatewayError::retired_chain(kRetiredProfile.label);
  // An empty error stands for acceptance in the two result columns below.
  std::optional<GatewayError> ok;
  // The desktop build demands an accepted genesis whatever is expected. The relay build takes any
  // genesis, or none, until one is expected, and then only that one. A retired genesis that fails
  // is reported by its label instead of as a plain mismatch. Rows with 63 digits show that a
  // shortened genesis is neither padded nor matched by its tail.
  struct Case {
    const char* name;
    std::optional<std::string> declared;
    std::optional<std::string> expected;
    std::optional<GatewayError> desktop;
    std::optional<GatewayError> relay;
  } cases[] = {
      {"accepted", accepted, {}, ok, ok},
      {"accepted in capitals with blanks", shouted, {}, ok, ok},
      {"accepted, expected", accepted, accepted, ok, ok},
      {"missing", {}, {}, Kind::GenesisMismatch, ok},
      {"missing, expected", {}, accepted, Kind::GenesisMismatch, Kind::GenesisMismatch},
      {"foreign", foreign, {}, Kind::GenesisMismatch, ok},
      {"foreign but expected", foreign, foreign, Kind::GenesisMismatch, ok},
      {"accepted, another expected", accepted, foreign, Kind::GenesisMismatch,
       Kind::GenesisMismatch},
      {"retired", retired, {}, retired_error, ok},
      {"retired, another expected", retired, accepted, retired_error, retired_error},
      {"63 digits of the accepted", accepted.substr(1), {}, Kind::GenesisMismatch, ok},
      {"63 digits of the retired", retired.substr(1), accepted, Kind::GenesisMismatch,
       Kind::GenesisMismatch},
  };
  for (const auto& c : cases) {
    for (const ChainProfiles* profiles : {&desktop_profiles(), &relay_server_profiles()}) {
      GatewayClient client = loopback_client(*profiles);
      if (c.expected) client.expect_genesis_hex(*c.expected);
      bool desktop = profiles == &desktop_profiles();
      const auto& want = desktop ? c.desktop : c.relay;
      // Keeps a missing genesis apart from an empty text. The view points into the row, which
      // outlives the call.
      auto checked = client.check_genesis(c.declared ? std::optional<std::string_view>(*c.declared)
                                                     : std::nullopt);
      ASSERT_EQ(checked.has_value(), !want) << c.name << (desktop ? " (desktop)" : " (relay)");
      if (want) {
        EXPECT_EQ(checked.error(), *want) << c.name;
      }
    }
  }
  // The user-facing text names the retired chain and then lists what the given profiles accept,
  // which is why display takes the profiles as well.
  auto refused = loopback_client(desktop_profiles()).check_genesis(retired);
  EXPECT_EQ(display(refused.error(), desktop_profiles()),
            "gateway is on testnet-0.2.0, a chain this build no longer accepts (replaced by the "
            "0.3.0 reset). Принимаются: testnet-0.3.0-closed=" +
                accepted);
}

TEST(GatewayClientBinding, BoundGenesisAndTrustedAnchor) {
  GatewayClient client = loopback_client(desktop_profiles());
  // Without a chain or a checkpoint there is nothing to anchor to, and both calls say so instead
  // of returning a zero hash.
  EXPECT_EQ(client.bound_genesis().error(), GatewayError(Kind::ChainUnbound));
  EXPECT_EQ(client.trusted_anchor().error(), GatewayError(Kind::ChainUnbound));

  client.with_chain("testnet", filled(1)).with_work_floor(5000);
  EXPECT_EQ(MUST(client.bound_genesis()), filled(1));
  // With a chain but no checkpoint the anchor is the genesis block at height 0, and the work floor
  // set on the client travels with it.
  TrustedAnchor anchor = MUST(client.trusted_anchor());
  EXPECT_EQ(anchor.block_identity, filled(1));
  EXPECT_EQ(anchor.height, 0u);
  EXPECT_EQ(anchor.kind, TrustedAnchor::Kind::Genesis);
  EXPECT_TRUE(anchor.work_floor == 5000);

  // The signature check is replaced by a fixed verdict, so the rows can test the other rules
  // without keys.
  auto signed_checkpoint = [](uint64_t height, std::string network, Hash32 genesis, bool holds) {
    return PinnedCheckpoint{.height = height,
                            .block_hash = filled(9),
                            .network_label = std::move(network),
                            .genesis = genesis,
                            .signature_holds = [holds](const PinnedCheckpoint&) { return holds; }};
  };
  // Heights must fit 32 bits: 4,294,967,295 is accepted and 4,294,967,296 is refused, since
  // cutting it to 32 bits would give 0. If a chain is set too, its genesis and its network must
  // both match the checkpoint's, with the label compared without regard to case.
  struct Case {
    const char* name;
    bool with_chain;
    PinnedCheckpoint checkpoint;
    bool anchored;
  } cases[] = {
      {"checkpoint alone", false, signed_checkpoint(700, "testnet", filled(3), true), true},
      {"checkpoint agreeing with the chain", true,
       signed_checkpoint(700, "TestNet", filled(1), true), true},
      {"highest height", false, signed_checkpoint(0xFFFFFFFFu, "testnet", filled(3), true), true},
      {"height beyond 32 bits", false, signed_checkpoint(1ull << 32, "testnet", filled(3), true),
       false},
      {"signature does not hold", false, signed_checkpoint(700, "testnet", filled(3), false),
       false},
      {"another genesis than the chain", true, signed_checkpoint(700, "testnet", filled(3), true),
       false},
      {"another network than the chain", true, signed_checkpoint(700, "mainnet", filled(1), true),
       false},
  };
  for (const auto& c : cases) {
    GatewayClient pinned = loopback_client(desktop_profiles());
    if (c.with_chain) pinned.with_chain("testnet", filled(1));
    pinned.with_checkpoint(c.checkpoint);
    // Setting a checkpoint reports nothing; a bad one shows up only when the anchor is asked for.
    auto anchor = pinned.trusted_anchor();
    ASSERT_EQ(anchor.has_value(), c.anchored) << c.name;
    if (!c.anchored) {
      EXPECT_EQ(anchor.error(), GatewayError(Kind::CheckpointUnanchored)) << c.name;
      continue;
    }
    EXPECT_EQ(anchor->block_identity, filled(9)) << c.name;
    EXPECT_EQ(anchor->height, uint32_t(c.checkpoint.height)) << c.name;
    EXPECT_EQ(anchor->kind, TrustedAnchor::Kind::Checkpoint) << c.name;
    // The bound genesis comes from the checkpoint, even for a client that was never given a chain.
    EXPECT_EQ(MUST(pinned.bound_genesis()), c.checkpoint.genesis) << c.name;
  }
  // A checkpoint that fails its signature blocks the genesis too: the client does not fall back to
  // the chain it was given, although that one matches.
  GatewayClient unverified = loopback_client(desktop_profiles());
  unverified.with_chain("testnet", filled(1))
      .with_checkpoint(signed_checkpoint(7, "testnet", filled(1), false));
  EXPECT_EQ(unverified.bound_genesis().error(), GatewayError(Kind::CheckpointUnanchored));
}

TEST(NetworkLabel, CanonAndSynonym) {
  using network_label::canon_and_synonym;
  using Pair = std::pair<std::string, std::string>;
  // Only a synonym gives a pair, the canonical name first and then the short form, after trimming
  // and lowering. A name that is already canonical gives nothing, and so does an unknown one, so
  // callers cannot tell those two apart by this result.
  EXPECT_EQ(canon_and_synonym("test"), Pair("testnet", "test"));
  EXPECT_EQ(canon_and_synonym(" Tavrin-Regtest "), Pair("devnet", "regtest"));
  EXPECT_EQ(canon_and_synonym("main"), Pair("mainnet", "main"));
  EXPECT_EQ(canon_and_synonym("testnet"), std::nullopt);
  EXPECT_EQ(canon_and_synonym("nowhere"), std::nullopt);
}

// A checkpoint signed by a release key the test generates anchors the client only while its
// pinned fields are the signed ones and the client's chain is the checkpoint's.
TEST(GatewayClientBinding, SignedReleaseCheckpointAsTheTrustedAnchor) {
  auto release = core_crypto::testing::filled_key(0x42);
  Hash32 genesis{};
  genesis[0] = 9;
  messenger_registration::checkpoint::SignedCheckpoint signed_checkpoint{
      .network = {'t', 'e', 's', 't', 'n', 'e', 't'}, .genesis = genesis, .height = 1'000};
  signed_checkpoint.block_hash[5] = 1;
  // The signature covers the canonical bytes, so every field, block_hash included, must be set
  // before this line.
  signed_checkpoint.signature = messenger_registration::sign_bytes(
      release, core_crypto::signatures::kChainCheckpoint, signed_checkpoint.canonical_bytes());

  // Each change is made to the pinned copy after signing. Capitals in the label fail here, though
  // the same difference passed in the table with fixed verdicts, because now the label has to
  // match what was signed.
  struct Case {
    const char* name;
    std::function<void(PinnedCheckpoint&)> change;
    bool anchored;
  } cases[] = {
      {"as signed", [](PinnedCheckpoint&) {}, true},
      {"another height", [](PinnedCheckpoint& p) { p.height = 999; }, false},
      {"another block", [](PinnedCheckpoint& p) { p.block_hash[0] ^= 1; }, false},
      {"label in capitals", [](PinnedCheckpoint& p) { p.network_label = "TESTNET"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pinned form carries its own signature check, bound to the signed checkpoint and the
    // release key, which runs when the anchor is requested.
    auto pinned = pinned_checkpoint(signed_checkpoint, release.public_key_bytes());
    c.change(pinned);
    // No profiles are set: the anchor follows from the chain and the checkpoint alone.
    GatewayClient client = MUST(GatewayClient::with_transport("http://127.0.0.1:1", {}));
    client.with_chain("testnet", genesis).with_checkpoint(pinned);
    auto anchor = client.trusted_anchor();
    if (!c.anchored) {
      EXPECT_EQ(anchor.error(), GatewayError(Kind::CheckpointUnanchored));
      continue;
    }
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(anchor->kind, TrustedAnchor::Kind::Checkpoint);
    EXPECT_EQ(anchor->height, 1'000u);
    EXPECT_EQ(anchor->block_identity, signed_checkpoint.block_hash);
  }
  // The checkpoint is exactly as signed here; it is refused only because the client is bound to a
  // different genesis.
  GatewayClient other_chain = MUST(GatewayClient::with_transport("http://127.0.0.1:1", {}));
  other_chain.with_chain("testnet", Hash32{})
      .with_checkpoint(pinned_checkpoint(signed_checkpoint, release.public_key_bytes()));
  EXPECT_EQ(other_chain.trusted_anchor().error(), GatewayError(Kind::CheckpointUnanchored));
}

}  // namespace
}  // namespace messenger_gateway_client
