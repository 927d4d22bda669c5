/*
 * Launches all relay processes first, then waits for each one, reads its TLS key from a handshake
 * and asks for its relay key through a client pinned to that TLS key. Both keys go into
 * endpoints_. A relay's directory holds its database and optional issuer key and outlives the
 * process, so restart() finds the same state. The port found at first start is reused, which keeps
 * the recorded addresses valid.
 */
#include "relay_swarm.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "base/encoding.h"
#include "core_crypto/random.h"
#include "http/testing/tls_probe.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/spki.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace rc = messenger_relay_client;

// The DER SubjectPublicKeyInfo of the certificate the relay presents.
base::Bytes presented_spki(uint16_t port) {
  auto probe = http::testing::TlsProbe::connect(port);
  if (!probe) return {};
  base::Bytes der = probe->leaf_der();
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a variable of its
  // own.
  const unsigned char* at = der.data();
  X509* cert = d2i_X509(nullptr, &at, long(der.size()));
  if (!cert) return {};
  // A null pointer makes i2d_X509_PUBKEY allocate the buffer, which OPENSSL_free releases. The
  // X509_PUBKEY stays owned by cert and is not freed separately.
  unsigned char* out = nullptr;
  int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &out);
  base::Bytes spki;
  if (size > 0) spki.assign(out, out + size);
  OPENSSL_free(out);
  X509_free(cert);
  return spki;
}

}  // namespace

void RelaySwarm::launch(Relay& relay, const std::string& address) {
  Launch launch{{},
                {{"TAVRIN_RELAY_ADDR", address},
                 {"TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0"},
                 {"TAVRIN_RELAY_DB", (relay.dir / "relay.sqlite").string()},
                 {"TAVRIN_RELAY_DB_KEY", std::string(32, 'k')},
                 {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "1"}}};
  if (token_issuers_) {
    launch.env["TAVRIN_RELAY_TOKEN_KEY"] = (relay.dir / "issuer.key").string();
    launch.env["TAVRIN_RELAY_TOKEN_ISSUE"] = "1";
  }
  // The new process object is built before the assignment destroys the old one, so on a restart
  // the old relay must already be stopped to have released the port.
  relay.process = std::make_unique<RelayProcess>(launch);
}

RelaySwarm::RelaySwarm(size_t count, bool token_issuers) : token_issuers_(token_issuers) {
  // The pid separates test processes and the serial separates swarms within one: relay 2 of the
  // second swarm in process 4711 gets relay-swarm-4711-1-2.
  static int swarm_serial = 0;
  std::string stem =
      "relay-swarm-" + std::to_string(::getpid()) + "-" + std::to_string(swarm_serial++);
  for (size_t i = 0; i < count; ++i) {
    Relay relay;
    relay.dir = std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(i));
    std::filesystem::remove_all(relay.dir);
    std::filesystem::create_directories(relay.dir);
    launch(relay, "127.0.0.1:0");
    relays_.push_back(std::move(relay));
  }
  for (size_t i = 0; i < relays_.size(); ++i) {
    Relay& relay = relays_[i];
    auto port = relay.process->listening_port(kSelfSignedListening);
    if (!port) {
      ADD_FAILURE() << "relay " << i << " did not start\n" << relay.process->err();
      // The failure is not fatal: the loop goes on, and this relay keeps port 0 and adds no entry
      // to endpoints_.
      continue;
    }
    relay.port = *port;
    base::Bytes spki = presented_spki(relay.port);
    rc::RelayTlsPin pin = rc::RelayTlsPin::from_descriptor_fields(spki, std::nullopt);
    auto client =
        rc::RelayClient::with_transport_pinned(base(i), rc::TransportConfig::direct(), pin);
    std::optional<base::Bytes> relay_key;
    if (client) {
      auto info = client->relay_info();
      if (info && info->relay_pubkey) {
        auto bytes = base::from_hex(*info->relay_pubkey);
        if (bytes) relay_key = std::move(bytes).value();
      }
    }
    if (!relay_key) ADD_FAILURE() << "relay " << i << " told no relay key";
    messenger_registration::relays::RelayEndpoint entry;
    entry.label = "relay-" + std::to_string(i);
    entry.https = base(i);
    entry.relay_pubkey = relay_key.value_or(base::Bytes{});
    // Moved only now, because the pin above was built from the same bytes.
    entry.tls_spki = std::move(spki);
    core_crypto::random::generate_random_bytes(entry.placement_id);
    endpoints_.push_back(std::move(entry));
  }
}

void RelaySwarm::restart(size_t i) {
  Relay& relay = relays_[i];
  launch(relay, "127.0.0.1:" + std::to_string(relay.port));
  if (!relay.process->wait_for_line(kSelfSignedListening, kStartTimeout))
    ADD_FAILURE() << "relay " << i << " did not start again\n" << relay.process->err();
}

RelaySwarm::~RelaySwarm() {
  for (auto& relay : relays_) {
    relay.process.reset();
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(relay.dir, ignored);
  }
}

std::string RelaySwarm::base(size_t i) const {
  return "https://127.0.0.1:" + std::to_string(relays_[i].port);
}

}  // namespace e2e
