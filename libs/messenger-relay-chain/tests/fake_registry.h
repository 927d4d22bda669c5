// A stand-in for the network's registry in tests: a loopback HTTP server that answers the
// registry routes a relay uses (its descriptor lookup, its self-registration and the signed
// relay list) from per-route queues of exact answers, a route's last answer standing once its
// queue runs dry, and records every request. Shared by the unit tests and the tests of a real
// relay process; the queues and the record are guarded by one mutex.
#pragma once

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/testing/loopback_server.h"

namespace messenger_relay_server::registry_testing {

inline constexpr const char* kLookup = "GET /v1/registry/descriptors/";
inline constexpr const char* kSelfRegister = "POST /v1/registry/self-register";
inline constexpr const char* kRelayList = "GET /v1/registry/relay-list";

struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string route() const { return method + " " + path; }
};

inline SeenRequest parse_request(const std::string& text) {
  SeenRequest seen;
  size_t head_end = text.find("\r\n\r\n");
  std::string head = text.substr(0, head_end);
  seen.body = head_end == std::string::npos ? "" : text.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t space = first.find(' ');
  seen.method = first.substr(0, space);
  seen.path = first.substr(space + 1, first.rfind(' ') - space - 1);
  size_t at = line_end;
  while (at != std::string::npos && at < head.size()) {
    size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      size_t value = line.find_first_not_of(' ', colon + 1);
      seen.headers[name] = value == std::string::npos ? "" : line.substr(value);
    }
    at = next;
  }
  return seen;
}

class FakeRegistry {
 public:
  FakeRegistry()
      : state_(std::make_shared<State>()),
        server_([state = state_](http::testing::Connection& connection) {
          std::string text = connection.read_request();
          if (text.empty()) return;
          connection.write(state->answer_to(parse_request(text)));
        }) {}

  std::string base() const { return server_.base(); }

  // Queues the raw answer (status line, headers and body) to requests whose route starts with
  // `route_prefix` (one of kLookup, kSelfRegister, kRelayList).
  void answer(const std::string& route_prefix, std::string raw) {
    std::lock_guard lock(state_->mutex);
    state_->answers[route_prefix].push_back(std::move(raw));
  }
  void answer(const std::string& route_prefix, int status, std::string_view body,
              std::string_view extra_headers = "") {
    answer(route_prefix, http::testing::http_response(status, body, extra_headers));
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }
  std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const auto& seen : requests()) out.push_back(seen.route());
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>> answers;  // guarded by mutex
    std::vector<SeenRequest> seen;                           // guarded by mutex

    std::string answer_to(SeenRequest request) {
      std::lock_guard lock(mutex);
      std::string route = request.route();
      seen.push_back(std::move(request));
      for (auto& [prefix, queue] : answers) {
        if (!route.starts_with(prefix) || queue.empty()) continue;
        std::string raw = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return raw;
      }
      return http::testing::http_response(404, "{\"error\":\"no such route\"}");
    }
  };

  std::shared_ptr<State> state_;
  http::testing::LoopbackServer server_;
};

}  // namespace messenger_relay_server::registry_testing
