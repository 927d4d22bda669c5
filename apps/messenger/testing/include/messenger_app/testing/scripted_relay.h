// A stand-in relay on 127.0.0.1 for tests that need each relay of a swarm to answer in its own
// way: every request gets the answer set last (a status and a body, or a dropped connection),
// the requests are counted and kept, and a hook may run before each answer (while
// the client under test waits for it). The answer is guarded by a mutex; the server's thread
// serves one connection at a time. Needs platform_http_testing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/testing/loopback_server.h"

namespace messenger_app::testing {

class ScriptedRelay {
 public:
  ScriptedRelay(int status = 404, std::string body = "") { answer(status, std::move(body)); }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Closes every later connection without an answer, as a relay that is down.
  void drop() { answer(0, ""); }
  void before_answer(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::string base() const { return server_.base(); }
  int requests() const { return requests_; }
  struct Request {
    std::string head;  // the request line and the headers
    std::string body;
  };
  // The requests received, oldest first.
  std::vector<Request> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve(http::testing::Connection& connection) {
    const std::string request = connection.read_request();
    if (request.empty()) return;
    ++requests_;
    std::function<void()> hook;
    int status = 0;
    std::string body;
    {
      std::lock_guard lock(mutex_);
      const size_t end = request.find("\r\n\r\n");
      received_.push_back({request.substr(0, end), request.substr(end + 4)});
      hook = hook_;
      status = status_;
      body = body_;
    }
    if (hook) hook();
    if (status == 0) {
      connection.reset();
      return;
    }
    connection.write(http::testing::http_response(status, body));
  }

  mutable std::mutex mutex_;
  int status_ = 404;                // guarded by mutex_
  std::string body_;                // guarded by mutex_
  std::function<void()> hook_;      // guarded by mutex_
  std::vector<Request> received_;   // guarded by mutex_
  std::atomic<int> requests_{0};
  // Last, so that it stops (and joins its thread) before the members it reads go.
  http::testing::LoopbackServer server_{[this](http::testing::Connection& c) { serve(c); }};
};

// `count` scripted relays that answer `status` until told otherwise, and their bases in order.
using ScriptedRelays = std::vector<std::unique_ptr<ScriptedRelay>>;
inline ScriptedRelays scripted_relays(size_t count, int status = 404) {
  ScriptedRelays relays;
  for (size_t i = 0; i < count; ++i) relays.push_back(std::make_unique<ScriptedRelay>(status));
  return relays;
}
inline std::vector<std::string> bases_of(const ScriptedRelays& relays) {
  std::vector<std::string> bases;
  for (const auto& relay : relays) bases.push_back(relay->base());
  return bases;
}

// How many mailbox polls `relay` received.
inline size_t polls_received(const ScriptedRelay& relay) {
  size_t polls = 0;
  for (const auto& request : relay.received())
    if (request.head.find("POST /v1/mailbox/poll ") != std::string::npos) ++polls;
  return polls;
}

}  // namespace messenger_app::testing
