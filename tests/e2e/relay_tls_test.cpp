// The real tavrin-relay-server serving TLS on an ephemeral loopback port, with its self-signed
// certificate on the stable key and with an operator's certificate, reached by the desktop
// side's pinned RelayClient; and the blind-token issuer key that start-up loads or creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "http/testing/certificates.h"
#include "http/testing/tls_probe.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/spki.h"
#include "relay_process.h"

namespace e2e {
namespace {

using http::testing::TestCertificate;
using http::testing::TlsProbe;
using messenger_relay_client::PinRefusedMismatch;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayRequest;
using messenger_relay_client::RelayTlsPin;
using messenger_relay_client::Sha256;
using messenger_relay_client::TransportConfig;
using namespace std::chrono_literals;


// Gives each test a directory of its own, named by pid and test name, so tests run in parallel
// processes do not share a store. Relays started one after another within a test do share it,
// which the restart checks rely on.
class RelayTlsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-tls-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text) {
    auto path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // relay is started with the path.
    std::ofstream(path) << text;
    return path;
  }

  // TLS wanted (TAVRIN_RELAY_TLS unset), with a persistent store in the test's directory.
  std::map<std::string, std::string> tls_env() const {
    // Port 0 lets the system choose free ports, so the real one has to be read from the relay's
    // output. No issuer key path is set here; tests that need one add it to their copy of the map.
    return {{"TAVRIN_RELAY_ADDR", "127.0.0.1:0"},
            {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
            {"TAVRIN_RELAY_DB", (dir_ / "relay.sqlite").string()},
            {"TAVRIN_RELAY_DB_KEY", std::string(32, 'k')},
            {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}};
  }

  std::filesystem::path dir_;
};

// The port of a relay that printed `listening`, or 0 with the failure reported.
uint16_t started(RelayProcess& process, std::string_view listening) {
  auto port = process.listening_port(listening);
  if (!port) {
    ADD_FAILURE() << "relay did not start\nstdout:\n"
                  << process.out() << "stderr:\n"
                  << process.err();
    // ASSERT macros cannot be used in a function that returns a value, so callers check for 0
    // themselves and stop there.
    return 0;
  }
  return *port;
}

Sha256 presented_pin(uint16_t port) {
  auto probe = TlsProbe::connect(port);
  if (!probe) return {};
  // A failed handshake and a certificate that cannot be read both give a default Sha256, so
  // callers cannot tell the two apart.
  return messenger_relay_client::spki_sha256_of_certificate(probe->leaf_der()).value_or(Sha256{});
}

// GET /health through a client pinned to `pin`: the status, or 0 when the request failed.
int pinned_health(uint16_t port, const RelayTlsPin& pin) {
  auto client = RelayClient::with_transport_pinned("https://127.0.0.1:" + std::to_string(port),
                                                   TransportConfig::direct(), pin);
  // -1 means the client could not even be built, which keeps that case apart from a request that
  // failed.
  if (!client) return -1;
  auto answer = client->send(RelayRequest::get("/health"));
  return answer ? answer->status() : 0;
}

// A fixed value that stands for a key the relay does not hold; a real key's SHA-256 matching it is
// practically impossible.
Sha256 other_key() {
  Sha256 wrong{};
  wrong.fill(0x5a);
  return wrong;
}

// Tries the relay's pin as the current key, then as the next key, then a client where neither
// matches. `pin` must be the hash of the key served on `port`, or all three parts fail.
void expect_pins_hold(uint16_t port, const Sha256& pin) {
  EXPECT_EQ(pinned_health(port, {pin, std::nullopt}), 200);
  // The announced next key is accepted while the current one is stale.
  EXPECT_EQ(pinned_health(port, {other_key(), pin}), 200);

  // This client is kept rather than made through pinned_health, because the refusal is read from
  // the same client after its request has failed.
  auto client =
      RelayClient::with_transport_pinned("https://127.0.0.1:" + std::to_string(port),
                                         TransportConfig::direct(), {other_key(), other_key()});
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->send(RelayRequest::get("/health")));
  auto refusal = client->tls_pin_refusal();
  ASSERT_TRUE(refusal);
  const auto* mismatch = std::get_if<PinRefusedMismatch>(&*refusal);
  ASSERT_TRUE(mismatch);
  // The refusal carries the hash the relay really presented, in hex, not the one that was
  // expected.
  EXPECT_EQ(mismatch->presented, std::optional<std::string>(base::to_hex(pin)));
}

TEST_F(RelayTlsE2e, SelfSignedRelayIsKnownByItsStableKeyAcrossRestarts) {
  // Declared outside the block so that it outlives the first relay. The block's end destroys that
  // relay before the second one opens the same database and directory.
  Sha256 pin{};
  {
    RelayProcess relay({{}, tls_env()});
    uint16_t port = started(relay, kSelfSignedListening);
    ASSERT_NE(port, 0);
    // A P-256 SubjectPublicKeyInfo is 91 bytes.
    EXPECT_TRUE(relay.wait_for_line(
        "Tavrin relay: транспорт — самоподписанный на стабильном ключе (SPKI 91 байт)", 1s));
    auto probe = TlsProbe::connect(port, {"h2", "http/1.1"});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->alpn(), "");  // no ALPN offer on the self-signed branch
    pin = presented_pin(port);
    expect_pins_hold(port, pin);
  }
  RelayProcess again({{}, tls_env()});
  uint16_t port = started(again, kSelfSignedListening);
  ASSERT_NE(port, 0);
  // Equal pins across two processes show that the key was kept in the directory and not made anew
  // at start.
  EXPECT_EQ(presented_pin(port), pin);
  EXPECT_EQ(pinned_health(port, {pin, std::nullopt}), 200);
}

TEST_F(RelayTlsE2e, OperatorCertificateIsPresentedWithItsChain) {
  auto authority = TestCertificate::make({.authority = true});
  auto leaf = TestCertificate::make({.ip_address = "127.0.0.1"}, &authority);
  auto env = tls_env();
  // The leaf comes first in the file and its issuer after it, the order in which TLS presents a
  // chain.
  env["TAVRIN_RELAY_TLS_CERT"] = file("chain.pem", leaf.pem() + authority.pem());
  env["TAVRIN_RELAY_TLS_KEY"] = file("key.pem", leaf.key_pem());
  RelayProcess relay({{}, env});
  uint16_t port = started(relay, kOperatorListening);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(
      relay.wait_for_line("Tavrin relay: транспорт — сертификат оператора (SPKI 91 байт)", 1s));

  auto probe = TlsProbe::connect(port, {"h2", "http/1.1"});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->leaf_der(), leaf.der());
  // Two certificates: the leaf and the authority that signed it.
  EXPECT_EQ(probe->chain_der().size(), 2u);
  EXPECT_EQ(probe->alpn(), "http/1.1");
  // Computed from the generated certificate and not from the handshake, so the comparison below
  // checks the relay against an independent value.
  Sha256 pin = http::testing::sha256(leaf.spki_der());
  EXPECT_EQ(presented_pin(port), pin);
  expect_pins_hold(port, pin);
}

TEST_F(RelayTlsE2e, OperatorFilesThatDoNotLoadEndStartBeforeAnyListeningLine) {
  auto leaf = TestCertificate::make({});
  auto stranger = TestCertificate::make({});
  std::string chain = file("chain.pem", leaf.pem());
  struct Case {
    const char* what;
    std::string key_path;
  };
  // The certificate file is valid in every case and only the key changes. The last path is never
  // written, so that file does not exist.
  const Case cases[] = {
      {"key of another certificate", file("other.pem", stranger.key_pem())},
      {"no key in the file", file("garbage.pem", "not a key")},
      {"missing key file", (dir_ / "missing.pem").string()},
  };
  for (const auto& c : cases) {
    auto env = tls_env();
    env["TAVRIN_RELAY_TLS_CERT"] = chain;
    env["TAVRIN_RELAY_TLS_KEY"] = c.key_path;
    RelayProcess relay({{}, env});
    EXPECT_EQ(relay.wait_exit(kStartTimeout), 101) << c.what << "\n" << relay.err();
    EXPECT_NE(relay.err().find("load TAVRIN_RELAY_TLS_CERT / TAVRIN_RELAY_TLS_KEY"),
              std::string::npos)
        << c.what << "\n"
        << relay.err();
    // The prefix of the listening line must be absent from the output: the relay has to give up
    // before it announces a port.
    EXPECT_EQ(relay.out().find("Tavrin relay (HTTPS"), std::string::npos) << c.what;
  }
}

TEST_F(RelayTlsE2e, TransportRefusalsEndStartWithStatusTwo) {
  auto env = tls_env();
  // The file named as the certificate holds only a private key, so it is readable PEM without a
  // certificate block. The exit status is 2 here, unlike the 101 for keys that do not load.
  env["TAVRIN_RELAY_TLS_CERT"] = file("key-only.pem", TestCertificate::make({}).key_pem());
  env["TAVRIN_RELAY_TLS_KEY"] = file("key.pem", "unused");
  RelayProcess relay({{}, env});
  EXPECT_EQ(relay.wait_exit(kStartTimeout), 2);
  EXPECT_NE(relay.err().find("relay startup error: транспорт не собран: в PEM нет блока "
                             "-----BEGIN CERTIFICATE-----"),
            std::string::npos)
      << relay.err();
}

TEST_F(RelayTlsE2e, IssuerKeyIsCreatedPrivatelyBesideTheStoreAndLoadedAgain) {
  // tls_env() names no issuer key path, so this is where the relay itself puts the key: in the
  // directory of its database.
  auto key = dir_ / "issuer.key";
  {
    RelayProcess relay({.env = tls_env(), .relay_makes_issuer_key = true});
    ASSERT_NE(started(relay, kSelfSignedListening), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask 07777 keeps the permission bits together with setuid, setgid and sticky, so the check
  // demands exactly read and write for the owner and nothing else.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  auto size = std::filesystem::file_size(key);
  RelayProcess again({{}, tls_env()});
  ASSERT_NE(started(again, kSelfSignedListening), 0);
  EXPECT_EQ(std::filesystem::file_size(key), size);

  std::string garbage = file("garbage.key", "garbage");
  auto env = tls_env();
  // An explicit path to a file that exists but holds no key: start has to end with an error that
  // names the path, not with a new key written over it.
  env["TAVRIN_RELAY_TOKEN_KEY"] = garbage;
  RelayProcess refused({{}, env});
  EXPECT_EQ(refused.wait_exit(kStartTimeout), 2);
  EXPECT_NE(refused.err().find("relay startup error: issuer key " + garbage +
                               " cannot be parsed; refusing startup; file left unchanged"),
            std::string::npos)
      << refused.err();
}

TEST_F(RelayTlsE2e, FileModeRelayWithoutIssuerPathSaysSo) {
  auto path =
      file("relay.toml", "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n");
  // The configuration file is passed as an argument and names no database and no issuer key. TLS
  // is switched off through the environment, hence the wait for the plain listening line.
  RelayProcess relay({{path}, {{"TAVRIN_RELAY_TLS", "0"}}});
  ASSERT_NE(started(relay, kPlainListening), 0);
  // The output is searched once without waiting, so the notice has to be printed no later than the
  // listening line that started() waited for.
  EXPECT_NE(relay.out().find("Tavrin relay: blind-token issuer OFF: no issuer key path"),
            std::string::npos)
      << relay.out();
}

}  // namespace
}  // namespace e2e
