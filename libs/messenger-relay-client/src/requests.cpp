#include "requests.h"

#include <algorithm>

#include "json/reader.h"

namespace messenger_relay_client::requests {

using Kind = RelayClientError::Kind;

base::Result<base::Bytes, RelayClientError> read_bytes(http::Response response, uint64_t cap) {
  TRY(check_status(response));
  return read_capped_body(std::move(response), cap);
}

base::Result<void, RelayClientError> read_any_json(const RelayClient& client,
                                                   http::Response response) {
  base::Bytes body = TRY(read_bytes(std::move(response), client.max_body_bytes()));
  wire_json::Reader reader(base::as_text(body));
  if (!reader.skip_value().has_value() || !reader.finish().has_value())
    return base::fail(RelayClientError(Kind::Malformed));
  return base::ok();
}

base::Result<std::string, RelayClientError> path_with(std::string_view prefix,
                                                      std::string_view identifier) {
  TRY(check_identifier(identifier));
  return std::string(prefix) + std::string(identifier);
}

base::Result<http::Header, RelayClientError> header(std::string name, std::string_view value) {
  bool visible =
      std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (!visible) return base::fail(RelayClientError(Kind::Malformed));
  return http::Header{std::move(name), std::string(value)};
}

}  // namespace messenger_relay_client::requests
