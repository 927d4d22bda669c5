/*
 * Turns an HTTP response into a result: the status becomes success or a RelayClientError, and the
 * body becomes bytes read under a size cap.
 */
#include "messenger_relay_client/response_reading.h"

#include "http/capped_body.h"

namespace messenger_relay_client {

base::Result<void, RelayClientError> check_status(const http::Response& response) {
  auto error = status_error(response.status());
  if (!error) return base::ok();
  // A relay that is busy, full or throttling says how long to wait.
  for (std::string_view value : response.header_values("retry-after")) {
    // The first value that parses wins; one that doesn't is passed over, and with none the plain
    // status error is returned.
    if (auto secs = retry_after_secs(value)) return base::fail(error->with_retry_after(*secs));
  }
  return base::fail(*error);
}

base::Result<base::Bytes, RelayClientError> read_capped_body(http::Response response,
                                                             uint64_t cap) {
  auto body = http::read_body_under_cap(std::move(response), cap);
  if (body) return std::move(body).value();
  if (body.error().kind == http::BodyRefusal::Kind::ReadFailed)
    return base::fail(RelayClientError(RelayClientError::Kind::RelayUnavailable));
  // A refusal other than a failed read concerns what the relay sent, so it counts as Malformed and
  // not as an unavailable relay.
  return base::fail(RelayClientError(RelayClientError::Kind::Malformed));
}

}  // namespace messenger_relay_client
