/*
 * Sends a request on to the real relay through a client made for that call and rebuilds the answer
 * for the front. An answer from `answer_here` ends the work before the real relay is contacted. If
 * no client can be made or the send fails, the result is 502 with an empty body, and neither
 * `after` nor `instead` runs.
 */
#include "forwarding_relay.h"

#include <cctype>

#include "messenger_relay_client/relay_client.h"

namespace e2e {

namespace rc = messenger_relay_client;

// `front_` is the last member, so it starts after `real_` and `hooks_` exist and is destroyed
// before them, which its threads calling forward() rely on.
ForwardingRelay::ForwardingRelay(std::string real, Hooks hooks)
    : real_(std::move(real)),
      hooks_(std::move(hooks)),
      front_([this](const Request& request) { return forward(request); }) {}

ForwardingRelay::Answer ForwardingRelay::forward(const Request& request) {
  if (hooks_.answer_here)
    if (auto own = hooks_.answer_here(request)) return std::move(*own);
  auto client = rc::RelayClient::with_transport(real_, rc::TransportConfig::direct());
  if (!client) return {502, ""};
  rc::RelayRequest out{.method = request.method, .path = request.path};
  bool json = false;
  for (const auto& header : request.headers) {
    std::string name = header.name;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Content-Type is not copied but reduced to the `json` flag: "application/json" sets it,
    // "text/plain" leaves it false.
    if (name == "content-type") {
      json = header.value.find("json") != std::string::npos;
    } else if (name != "host" && name != "content-length" && name != "connection" &&
               name != "accept" && name != "user-agent" && name != "expect") {
      out.headers.push_back({name, header.value});
    }
  }
  // A POST gets a body even when it is empty; a GET without one leaves `out.body` unset.
  if (!request.body.empty() || request.method == "POST") {
    out.body = base::to_bytes(request.body);
    out.json = json;
  }
  auto answer = client->send(std::move(out));
  if (!answer) return {502, ""};
  std::string body;
  while (auto chunk = answer->next_chunk()) {
    if (!*chunk) break;
    body.append(base::as_text(**chunk));
  }
  if (hooks_.after) hooks_.after(request);
  if (hooks_.instead)
    if (auto other = hooks_.instead(request)) return std::move(*other);
  std::string headers;
  for (std::string_view type : answer->header_values("content-type"))
    headers += "Content-Type: " + std::string(type) + "\r\n";
  return {answer->status(), std::move(body), std::move(headers)};
}

}  // namespace e2e
