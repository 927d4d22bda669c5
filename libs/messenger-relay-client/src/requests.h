// The routines that the request methods share: a JSON post read as a record, raw-byte and
// status-only answers, and the identifier checks of paths and headers. Internal to the relay
// client; free functions on a client, any thread.
#pragma once

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "http/response.h"
#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_client/response_reading.h"

namespace messenger_relay_client::requests {

template <class T>
base::Bytes json_body(const T& record) {
  return base::to_bytes(wire_json::to_json(record));
}

// POST of the compact JSON of `body` with the JSON content type; the answer read as Reply.
template <class Reply, class Body>
base::Result<Reply, RelayClientError> post_json(const RelayClient& client, std::string path,
                                                const Body& body, std::stop_token stop) {
  auto response =
      TRY(client.send(RelayRequest::post_json(std::move(path), json_body(body)), std::move(stop)));
  return read_json<Reply>(client, std::move(response));
}

// post_json of every body to one path, run together as RelayClient::send_all runs them.
template <class Reply, class Body>
std::vector<base::Result<Reply, RelayClientError>> post_json_all(
    const RelayClient& client, const std::string& path, std::span<const Body> bodies, size_t window,
    std::stop_token stop, const std::function<void(size_t)>& answered) {
  std::vector<RelayRequest> requests;
  requests.reserve(bodies.size());
  for (const Body& body : bodies)
    requests.push_back(RelayRequest::post_json(path, json_body(body)));
  std::vector<base::Result<Reply, RelayClientError>> replies;
  replies.reserve(bodies.size());
  for (auto& response : client.send_all(std::move(requests), window, std::move(stop), answered)) {
    if (response.has_value()) {
      replies.push_back(read_json<Reply>(client, std::move(response).value()));
    } else {
      replies.push_back(base::fail(response.error()));
    }
  }
  return replies;
}

// A 2xx answer's body as raw bytes under `cap`.
base::Result<base::Bytes, RelayClientError> read_bytes(http::Response response, uint64_t cap);

// A 2xx answer whose body must be one JSON value of any kind, which is then dropped.
base::Result<void, RelayClientError> read_any_json(const RelayClient& client,
                                                   http::Response response);

// An identifier for a path or a header: refused as check_identifier refuses, and also when it
// holds a space or a byte outside ASCII.
base::Result<void, RelayClientError> check_id(std::string_view identifier);

// A path of `prefix` followed by `identifier`, refused as check_id refuses.
base::Result<std::string, RelayClientError> path_with(std::string_view prefix,
                                                      std::string_view identifier);

// A header whose value is visible ASCII (space included); Malformed for anything else, which
// could otherwise split the request.
base::Result<http::Header, RelayClientError> header(std::string name, std::string_view value);

}  // namespace messenger_relay_client::requests
