// A stand-in relay on 127.0.0.1, on the relay's own HTTP server, for tests and benchmarks that
// send to a relay across a network: each request of a route is held for a fixed time and then
// answered with the route's status and body, any number of them at once, and the most requests
// held at one time is counted. Other paths answer 404. Any thread; needs platform_http_server.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "http/server/listener.h"
#include "http/server/server.h"

namespace messenger_app::testing {

class HeldRelay {
 public:
  struct Route {
    std::string method;
    std::string path;
    unsigned status = 200;
    std::string body;
  };

  HeldRelay(std::chrono::milliseconds hold, const std::vector<Route>& routes)
      : held_(std::make_shared<Held>(hold)) {
    auto router = std::make_shared<http::server::Router>();
    for (const Route& route : routes) {
      router->route(route.method, route.path,
                    [held = held_, route](http::server::Request, http::server::Responder reply) {
                      held->hold(std::move(reply),
                                 http::server::Response::with_body(route.status, "application/json",
                                                                   route.body));
                    });
    }
    auto listener = http::server::Listener::bind("127.0.0.1:0");
    if (!listener) base::fatal("held relay: no loopback port");
    port_ = listener->port();
    server_.emplace(std::move(listener).value(), router);
    server_->start();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return held_->requests; }
  int most_held() const { return held_->most; }

 private:
  // The held answers, each sent once its time has come; every one waits as long, so they fall
  // due in the order they came.
  struct Held {
    explicit Held(std::chrono::milliseconds hold)
        : hold_for(hold), thread([this](std::stop_token stop) { run(stop); }) {}

    void hold(http::server::Responder reply, http::server::Response response) {
      std::lock_guard lock(mutex);
      ++requests;
      due.push_back(
          {std::chrono::steady_clock::now() + hold_for, std::move(reply), std::move(response)});
      most = std::max(most.load(), int(due.size()));
      changed.notify_one();
    }

    void run(std::stop_token stop) {
      std::unique_lock lock(mutex);
      while (!stop.stop_requested()) {
        if (due.empty()) {
          changed.wait(lock, stop, [&] { return !due.empty(); });
          continue;
        }
        const auto at = due.front().at;
        changed.wait_until(lock, stop, at, [&] { return std::chrono::steady_clock::now() >= at; });
        if (std::chrono::steady_clock::now() < at) continue;
        Answer next = std::move(due.front());
        due.pop_front();
        lock.unlock();
        std::move(next.reply).send(std::move(next.response));
        lock.lock();
      }
    }

    struct Answer {
      std::chrono::steady_clock::time_point at;
      http::server::Responder reply;
      http::server::Response response;
    };
    const std::chrono::milliseconds hold_for;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<Answer> due;  // guarded by mutex
    std::atomic<int> requests{0};
    std::atomic<int> most{0};
    std::jthread thread;  // last: stopped before the queue goes
  };

  std::shared_ptr<Held> held_;
  uint16_t port_ = 0;
  std::optional<http::server::Server> server_;  // stops before the held answers go
};

}  // namespace messenger_app::testing
