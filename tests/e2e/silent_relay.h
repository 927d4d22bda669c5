// Test helper: a relay cut off behind a path that still accepts, on loopback. It takes each
// request and says nothing until the client hangs up, and keeps the first line of every request
// it held with how long the client waited before it gave up. Connections are taken one at a
// time; what a client sends meanwhile waits in the listen queue, as behind a dark link.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/testing/loopback_server.h"

namespace e2e {

class SilentRelay {
 public:
  using Held = std::pair<std::string, std::chrono::steady_clock::duration>;

  SilentRelay()
      : server_([this](http::testing::Connection& connection) {
          const std::string request = connection.read_request();
          const auto from = std::chrono::steady_clock::now();
          connection.wait_for_hang_up(std::chrono::seconds(30));
          std::lock_guard lock(mutex_);
          held_.emplace_back(request.substr(0, request.find('\r')),
                             std::chrono::steady_clock::now() - from);
        }) {}

  std::string base() const { return server_.base(); }
  // "POST /v1/mailbox/poll HTTP/1.1" and the wait, for each request held, once every connection
  // taken so far was hung up (or a few seconds passed).
  std::vector<Held> held() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (held_.size() >= size_t(server_.accepted()) || std::chrono::steady_clock::now() > until)
          return held_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Held> held_;  // guarded by mutex_
  http::testing::LoopbackServer server_;
};

}  // namespace e2e
