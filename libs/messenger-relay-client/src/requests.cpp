/*
 * Implements the shared checks on both sides of a request: identifiers and header values before
 * sending, status and body after the answer.
 */
#include "requests.h"

#include <algorithm>

#include "json/reader.h"

namespace messenger_relay_client::requests {

using Kind = RelayClientError::Kind;

namespace {

// Bytes from 0x80 up fail whether char is signed or not: they are either negative, below lowest,
// or above 0x7E. An empty text passes.
bool visible_ascii(std::string_view text, char lowest) {
  return std::all_of(text.begin(), text.end(),
                     [lowest](char c) { return c >= lowest && c <= 0x7E; });
}

}  // namespace

base::Result<base::Bytes, RelayClientError> read_bytes(http::Response response, uint64_t cap) {
  TRY(check_status(response));
  return read_capped_body(std::move(response), cap);
}

base::Result<void, RelayClientError> read_any_json(const RelayClient& client,
                                                   http::Response response) {
  base::Bytes body = TRY(read_bytes(std::move(response), client.max_body_bytes()));
  wire_json::Reader reader(base::as_text(body));
  // finish refuses anything left after the value, so "{} x" is Malformed.
  if (!reader.skip_value().has_value() || !reader.finish().has_value())
    return base::fail(RelayClientError(Kind::Malformed));
  return base::ok();
}

base::Result<void, RelayClientError> check_id(std::string_view identifier) {
  TRY(check_identifier(identifier));
  // Starting at 0x21 excludes the space, which check_identifier lets through: "a b" fails only
  // here.
  if (!visible_ascii(identifier, 0x21)) return base::fail(RelayClientError(Kind::Malformed));
  return base::ok();
}

base::Result<std::string, RelayClientError> path_with(std::string_view prefix,
                                                      std::string_view identifier) {
  TRY(check_id(identifier));
  return std::string(prefix) + std::string(identifier);
}

base::Result<http::Header, RelayClientError> header(std::string name, std::string_view value) {
  // Line breaks lie below 0x20 and are refused. An empty value is accepted, so identifiers must go
  // through check_id first.
  if (!visible_ascii(value, 0x20)) return base::fail(RelayClientError(Kind::Malformed));
  return http::Header{std::move(name), std::string(value)};
}

}  // namespace messenger_relay_client::requests
