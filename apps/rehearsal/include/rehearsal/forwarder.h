// A loopback TCP forwarder in front of one relay: it listens on the relay's public address and
// carries each connection byte for byte to where the relay itself listens. Cut off, it drops
// the traffic: what arrives on open and new connections is read and thrown away, nothing is
// passed on and nothing answered, as when a network link goes dark; once restored, the
// connections that were held are closed and new ones pass again. The same forwarder stands in
// for an onion proxy: it then takes a SOCKS5 CONNECT (no authentication; the target an IPv4
// address, also when given as a name, as socks5h sends it) on each connection and carries it to
// that target. Offline, it closes every connection at once, new and open, as a machine whose
// own network is down refuses to connect. Each connection has a thread of its own; cut() and
// offline() from any thread.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"

namespace rehearsal {

class Forwarder {
 public:
  // Listens on `address` ("127.0.0.X:port", port 0 for any) and forwards to `upstream`.
  static base::Result<std::unique_ptr<Forwarder>, std::string> listen(const std::string& address,
                                                                      const std::string& upstream);
  // Listens on `address` as a SOCKS5 proxy that reaches only IPv4 addresses.
  static base::Result<std::unique_ptr<Forwarder>, std::string> socks5(const std::string& address);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // "127.0.0.X:port" as bound.
  const std::string& address() const { return address_; }
  void cut(bool dropped) { cut_ = dropped; }
  bool cut_off() const { return cut_; }
  void offline(bool off) { offline_ = off; }

 private:
  Forwarder(int listener, std::string address, std::string upstream);
  void accept_loop(std::stop_token stop);
  void carry(int client, const std::stop_token& stop);

  struct Connection {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  int listener_;
  std::string address_;
  std::string upstream_;  // empty: each connection names its own in a SOCKS5 request
  std::atomic<bool> cut_{false};
  std::atomic<bool> offline_{false};
  std::mutex mutex_;
  std::list<Connection> connections_;  // guarded by mutex_
  std::jthread acceptor_;
};

}  // namespace rehearsal
