#include "messenger_relay_client/testing/fake_relay.h"

#include <strings.h>

#include "base/result.h"

namespace messenger_relay_client::testing {
namespace {

std::optional<SeenRequest> parse(const std::string& text) {
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  SeenRequest request;
  request.body = text.substr(end + 4);
  std::string_view head(text.data(), end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t space = line.find(' ');
  // If no first space was found, space + 1 wraps round to 0; this search is then harmless, and the
  // test below rejects the line.
  size_t second = line.find(' ', space + 1);
  if (space == line.npos || second == line.npos) return std::nullopt;
  request.method = std::string(line.substr(0, space));
  request.path = std::string(line.substr(space + 1, second - space - 1));
  // `head` ends before the blank line, so its last header has no line break after it and npos
  // marks the end. For "GET /x HTTP/1.1" alone the loop does not run.
  while (line_end != head.npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == head.npos ? head.npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == line.npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return request;
}

// The client's hang-up (or the socket's receive time-out) ends the wait.
void hold_until_hang_up(http::testing::Connection& connection) {
  char byte;
  while (connection.read_some(&byte, 1) > 0) {
  }
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& h : headers) {
    if (h.name.size() != name.size() || strncasecmp(h.name.data(), name.data(), name.size()) != 0)
      continue;
    // A repeated header stops the test, so that a client sending one twice can't pass by its first
    // value.
    if (found) base::fatal("fake relay: header sent twice");
    found = h.value;
  }
  return found;
}

// server_ is the last member, so the route, mutex and record exist before it can call serve, and
// it is destroyed before them.
FakeRelay::FakeRelay(Route route)
    : route_(std::move(route)), server_([this](http::testing::Connection& c) { serve(c); }) {}

FakeRelay::FakeRelay(Route route, http::testing::TlsIdentity identity)
    : route_(std::move(route)),
      server_([this](http::testing::Connection& c) { serve(c); }, std::move(identity)) {}

FakeRelay::FakeRelay(FakeAnswer answer)
    : FakeRelay([answer](const SeenRequest&) { return answer; }) {}

RelayClient FakeRelay::client(uint64_t max_body_bytes) const {
  TransportConfig config;
  config.max_body_bytes = max_body_bytes;
  return MUST(RelayClient::with_transport(base(), config));
}

std::vector<SeenRequest> FakeRelay::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

SeenRequest FakeRelay::only_request() const {
  auto all = requests();
  if (all.size() != 1) base::fatal("fake relay: expected exactly one request");
  return all.front();
}

void FakeRelay::stop_at_request(size_t n, std::function<void()> raise_stop) {
  std::lock_guard lock(mutex_);
  // `n` counts from the relay's creation, not from this call. If that many requests have already
  // arrived, none is held.
  stop_at_ = n;
  raise_stop_ = std::move(raise_stop);
}

void FakeRelay::serve(http::testing::Connection& connection) {
  auto request = parse(connection.read_request());
  if (!request) return;
  // Copied under the lock but called after its release: the callback may itself call requests(),
  // which takes the same mutex.
  std::function<void()> raise_stop;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(*request);
    // The current request is already in the record, so n = 2 holds the second one.
    if (stop_at_ != 0 && seen_.size() == stop_at_) raise_stop = raise_stop_;
  }
  if (raise_stop) {
    raise_stop();
    connection.wait_for_hang_up(kStoppedRequestHold);
    return;
  }
  // Called without the lock, so a slow route does not block tests that read the record.
  FakeAnswer answer = route_(*request);
  connection.write(
      answer.raw ? *answer.raw
                 : http::testing::http_response(answer.status, answer.body, answer.extra_headers));
  if (answer.hold_open) hold_until_hang_up(connection);
}

}  // namespace messenger_relay_client::testing
