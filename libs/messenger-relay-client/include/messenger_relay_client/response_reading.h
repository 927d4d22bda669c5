// How every relay answer is read: the status decides between success and a RelayClientError,
// a successful body is read under a byte cap, and a JSON body is decoded strictly into the
// record the request expects. Free functions; each consumes the answer it is given.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "http/response.h"
#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/relay_client_error.h"

namespace messenger_relay_client {

// The fixed cap of raw object downloads.
inline constexpr uint64_t kMaxObjectBytes = 16 * 1024 * 1024;

// The status table's error for a non-2xx answer, whose body is then left unread, with the
// answer's Retry-After in seconds when it names one.
base::Result<void, RelayClientError> check_status(const http::Response& response);

// The whole body, refused with Malformed when a Content-Length is not a plain number or
// exceeds the cap (before any of the body is read) or when the body runs past the cap; a
// failure part way is RelayUnavailable. Nothing partial is ever returned.
base::Result<base::Bytes, RelayClientError> read_capped_body(http::Response response, uint64_t cap);

// A 2xx answer's body, read under the client's cap and decoded as one strict JSON value of
// type T (nothing but white space after it); any decoding failure is Malformed.
template <class T>
base::Result<T, RelayClientError> read_json(const RelayClient& client, http::Response response) {
  TRY(check_status(response));
  base::Bytes body = TRY(read_capped_body(std::move(response), client.max_body_bytes()));
  auto value = wire_json::from_json<T>(base::ByteView(body));
  if (!value.has_value()) return base::fail(RelayClientError(RelayClientError::Kind::Malformed));
  return std::move(value).value();
}

}  // namespace messenger_relay_client
