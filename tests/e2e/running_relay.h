// Test helper: one started tavrin-relay-server (development plain HTTP on an ephemeral port)
// with a client of its main port and of its metrics port, and answers read as status and text.
// Single-threaded use.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "relay_process.h"

namespace e2e {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

inline HttpAnswer http_get(const messenger_relay_client::RelayClient& client, std::string path,
                           std::string method = "GET") {
  auto response = client.send(
      messenger_relay_client::RelayRequest{.method = std::move(method), .path = std::move(path)});
  if (!response) return {};
  HttpAnswer answer{response->status(), {}};
  auto body = messenger_relay_client::read_capped_body(std::move(*response), 1 << 20);
  if (body) answer.body = std::string(base::as_text(*body));
  return answer;
}

class RunningRelay {
 public:
  explicit RunningRelay(std::map<std::string, std::string> env)
      : process(Launch{{}, std::move(env)}) {
    auto port = process.listening_port();
    auto metrics_port = process.listening_port(kMetricsListening, std::chrono::milliseconds(0));
    if (!port || !metrics_port) {
      ADD_FAILURE() << "relay did not start\nstdout:\n"
                    << process.out() << "stderr:\n"
                    << process.err();
      return;
    }
    client.emplace(MUST(messenger_relay_client::RelayClient::with_transport(
        "http://127.0.0.1:" + std::to_string(*port), {})));
    metrics_client_.emplace(MUST(messenger_relay_client::RelayClient::with_transport(
        "http://127.0.0.1:" + std::to_string(*metrics_port), {})));
  }

  // Whether a standard output line holding `line` came within `timeout`.
  bool says(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(1)) {
    return process.wait_for_line(line, timeout).has_value();
  }
  // Standard output as it stands after reading it for `period` (no line holds a line break).
  const std::string& out_after(std::chrono::milliseconds period) {
    process.wait_for_line("\n", period);
    return process.out();
  }
  bool warns(std::string_view text) const { return process.err().find(text) != std::string::npos; }
  HttpAnswer get(std::string path, std::string method = "GET") const {
    return http_get(*client, std::move(path), std::move(method));
  }
  // Its identity key (64 hex digits) as /v1/relay/info gives it; nothing (the test failed)
  // without an answer.
  std::optional<std::string> identity() const {
    if (client) {
      auto info = client->relay_info();
      if (info && info->relay_pubkey) return *info->relay_pubkey;
    }
    ADD_FAILURE() << "the relay gave no identity key\nstderr:\n" << process.err();
    return std::nullopt;
  }
  // The value of the metric tavrin_relay_<name>, or nothing.
  std::optional<int64_t> metric(std::string_view name) const {
    const std::string text = http_get(*metrics_client_, "/metrics").body;
    const std::string key = "\ntavrin_relay_" + std::string(name) + " ";
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(text.substr(at + key.size()));
  }

  RelayProcess process;
  std::optional<messenger_relay_client::RelayClient> client;

 private:
  std::optional<messenger_relay_client::RelayClient> metrics_client_;
};

// Adds `invite` to a relay in invite-only mode with its admin token and registers `mailbox` for
// `owner_token`, as the relay's owner does before inviting anyone; a refusal fails the current
// test and answers false.
inline bool admit_owner(const RunningRelay& relay, std::string_view admin_token,
                        std::string_view invite, std::string_view mailbox,
                        const base::Bytes& owner_token) {
  if (!relay.client) return false;
  auto added = relay.client->admin_add_invite(admin_token, invite);
  if (!added) {
    ADD_FAILURE() << "invite refused: " << messenger_relay_client::display(added.error())
                  << "\nstderr:\n"
                  << relay.process.err();
    return false;
  }
  return register_mailbox(*relay.client, mailbox, owner_token);
}

}  // namespace e2e
