// Test helper: N real tavrin-relay-server processes on loopback, each serving TLS on its
// self-signed stable key from a temporary directory of its own, and the relay-list entries that
// describe them (relay_pubkey from /v1/relay/info, the SubjectPublicKeyInfo from a handshake,
// a random placement). The processes stop and the directories go when the helper is dropped.
// Single-threaded use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "messenger_registration/relays.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {

class RelaySwarm {
 public:
  // Starts `count` relays at once and waits until each listens; a relay that does not start
  // fails the current test. With `token_issuers` each relay issues anti-spam tokens under a
  // blind-signature key of its own (development issuance, no payment gate).
  explicit RelaySwarm(size_t count, bool token_issuers = false);
  ~RelaySwarm();
  RelaySwarm(const RelaySwarm&) = delete;
  RelaySwarm& operator=(const RelaySwarm&) = delete;

  size_t size() const { return relays_.size(); }
  std::string base(size_t i) const;
  uint16_t port(size_t i) const { return relays_[i].port; }
  // One entry per relay, labelled "relay-<i>", in start order.
  const std::vector<messenger_registration::relays::RelayEndpoint>& endpoints() const {
    return endpoints_;
  }
  // Kills relay `i` at once; its port refuses connections from then on.
  void stop(size_t i) { relays_[i].process->kill_hard(); }
  // Starts stopped relay `i` again on its port and directory, so with the same keys and the
  // envelopes it had stored; a relay that does not come back fails the current test.
  void restart(size_t i);

 private:
  struct Relay {
    std::filesystem::path dir;
    std::unique_ptr<RelayProcess> process;
    uint16_t port = 0;
  };
  // Starts the relay's process listening on `address`.
  void launch(Relay& relay, const std::string& address);

  bool token_issuers_ = false;
  std::vector<Relay> relays_;
  std::vector<messenger_registration::relays::RelayEndpoint> endpoints_;
};

}  // namespace e2e
