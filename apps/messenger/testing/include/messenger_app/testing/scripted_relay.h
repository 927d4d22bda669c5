// A stand-in relay on 127.0.0.1 for tests that need each relay of a swarm to answer in its own
// way: every request gets the answer set last (a status and a body, or a dropped connection),
// the requests are counted and their heads kept, and a hook may run before each answer (while
// the client under test waits for it). The answer is guarded by a mutex; the server's thread
// serves one connection at a time. Needs platform_http_testing.
#pragma once

#include <atomic>
#include <functional>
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
  // The request lines and headers received, oldest first.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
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
      heads_.push_back(request.substr(0, request.find("\r\n\r\n")));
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
  std::vector<std::string> heads_;  // guarded by mutex_
  std::atomic<int> requests_{0};
  // Last, so that it stops (and joins its thread) before the members it reads go.
  http::testing::LoopbackServer server_{[this](http::testing::Connection& c) { serve(c); }};
};

}  // namespace messenger_app::testing
