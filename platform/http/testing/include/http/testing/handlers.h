// Handlers for LoopbackServer that stand between a client and a server under test: a SOCKS5
// proxy that records what it was asked to reach, a TCP relay, and one that forges one TLS 1.2
// handshake signature. The log is guarded by its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/testing/loopback_server.h"

namespace http::testing {

struct SocksTarget {
  uint8_t address_type = 0;  // 1 IPv4, 3 domain name, 4 IPv6
  std::string host;          // the name, or the address in text form
  uint16_t port = 0;
};

class SocksLog {
 public:
  void add(SocksTarget target);
  std::vector<SocksTarget> targets() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SocksTarget> targets_;  // guarded by mutex_
};

// Accepts a SOCKS5 CONNECT without authentication, logs the target, answers success and then
// hands the same connection to `inner` as if it were the target.
Handler socks5_handler(std::shared_ptr<SocksLog> log, Handler inner);

// Relays bytes to 127.0.0.1:<upstream_port> and back unchanged, for at most 3 s.
Handler relay_to(uint16_t upstream_port);

// Relays bytes to 127.0.0.1:<upstream_port> and back, flipping the last byte of the first
// ServerKeyExchange record that comes back, so the server's handshake signature fails.
Handler forge_server_signature(uint16_t upstream_port);

}  // namespace http::testing
