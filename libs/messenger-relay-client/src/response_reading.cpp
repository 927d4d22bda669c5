#include "messenger_relay_client/response_reading.h"

#include <algorithm>

namespace messenger_relay_client {
namespace {

using Kind = RelayClientError::Kind;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Every comma-separated element must be a decimal number within the cap, "+" allowed once.
bool content_length_ok(std::string_view value, uint64_t cap) {
  if (!std::all_of(value.begin(), value.end(),
                   [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; }))
    return false;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    std::string_view element =
        value.substr(start, comma == value.npos ? value.npos : comma - start);
    while (!element.empty() && is_space(element.front())) element.remove_prefix(1);
    while (!element.empty() && is_space(element.back())) element.remove_suffix(1);
    if (element.starts_with('+')) element.remove_prefix(1);
    if (element.empty()) return false;
    uint64_t number = 0;
    for (char c : element) {
      if (c < '0' || c > '9') return false;
      if (__builtin_mul_overflow(number, 10u, &number) ||
          __builtin_add_overflow(number, uint64_t(c - '0'), &number))
        return false;
    }
    if (number > cap) return false;
    if (comma == value.npos) return true;
    start = comma + 1;
  }
}

}  // namespace

base::Result<void, RelayClientError> check_status(const http::Response& response) {
  if (auto error = status_error(response.status())) return base::fail(*error);
  return base::ok();
}

base::Result<base::Bytes, RelayClientError> read_capped_body(http::Response response,
                                                             uint64_t cap) {
  for (auto value : response.header_values("content-length"))
    if (!content_length_ok(value, cap)) return base::fail(RelayClientError(Kind::Malformed));
  base::Bytes body;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk.has_value()) return base::fail(RelayClientError(Kind::RelayUnavailable));
    if (!*chunk) return body;
    const base::Bytes& piece = **chunk;
    if (piece.size() > cap - body.size()) return base::fail(RelayClientError(Kind::Malformed));
    size_t needed = body.size() + piece.size();
    if (needed > body.capacity())
      body.reserve(size_t(std::min<uint64_t>(std::max(2 * body.capacity(), needed), cap)));
    body.insert(body.end(), piece.begin(), piece.end());
  }
}

}  // namespace messenger_relay_client
