// The one error kind of relay requests, and the table that maps an answer's HTTP status to it.
// Small copyable values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace messenger_relay_client {

class RelayClientError {
 public:
  enum class Kind : uint16_t {
    RelayUnavailable,  // not sent, no answer, TLS or pin failure, time-out, unmapped status
    Unauthorized,      // 401, 403
    QuotaExceeded,     // 507
    PayloadTooLarge,   // 413
    Malformed,         // 400, 422; bad Content-Length; body over the cap or undecodable
    RateLimited,       // 429
    Expired,           // 410
    NotFound,          // 404
    Conflict,          // 409
    ProtocolMismatch,  // the relay speaks another protocol version
    Server,            // 5xx other than 507, with the status
    ProxyRequired,     // a proxy is demanded but missing or unusable
  };

  constexpr RelayClientError() = default;
  constexpr RelayClientError(Kind kind) : kind_(kind) {}
  static constexpr RelayClientError server(uint16_t status) { return {Kind::Server, status}; }
  // A request that got no answer at all: not sent, not connected, its TLS handshake or pin
  // refused, timed out or stalled. RelayUnavailable, as an unmapped status is too.
  static constexpr RelayClientError no_answer() {
    RelayClientError error(Kind::RelayUnavailable);
    error.unanswered_ = true;
    return error;
  }
  // The same for a request that may have reached the relay before its answer failed to come
  // (it timed out, or the connection was cut part way): the relay may still act on it.
  static constexpr RelayClientError no_answer_after_sending() {
    RelayClientError error = no_answer();
    error.may_have_arrived_ = true;
    return error;
  }

  constexpr Kind kind() const { return kind_; }
  // The HTTP status of a Server error, 0 for every other kind.
  constexpr uint16_t status() const { return status_; }
  // The seconds the relay asked a client to wait before it tries again (its Retry-After), 0
  // when it named none: a hint that travels with the error, not a part of what the error is.
  constexpr uint32_t retry_after_secs() const { return retry_after_secs_; }
  constexpr RelayClientError with_retry_after(uint32_t secs) const {
    RelayClientError hinted = *this;
    hinted.retry_after_secs_ = secs;
    return hinted;
  }
  // Whether the relay gave no answer at all (no_answer); the callers that ask a relay again
  // after a refusal do not wait on one that said nothing. Not part of the error's identity:
  // the kind and status are.
  constexpr bool unanswered() const { return unanswered_; }
  // Whether the unanswered request may have reached the relay all the same (a time-out, a cut
  // connection); a sender must not tell that such a message was never sent. Not part of the
  // error's identity either.
  constexpr bool may_have_arrived() const { return may_have_arrived_; }
  constexpr bool operator==(const RelayClientError& other) const {
    return kind_ == other.kind_ && status_ == other.status_;
  }

 private:
  constexpr RelayClientError(Kind kind, uint16_t status) : kind_(kind), status_(status) {}
  Kind kind_ = Kind::RelayUnavailable;
  uint16_t status_ = 0;
  uint32_t retry_after_secs_ = 0;
  bool unanswered_ = false;
  bool may_have_arrived_ = false;
};

// The variant's name; Server with its status, as in "Server(503)".
std::string display(RelayClientError error);

// The error for an answer's status; nothing for 2xx.
std::optional<RelayClientError> status_error(int status);

// The longest wait a relay's Retry-After is taken for.
inline constexpr uint32_t kLongestRetryAfterSecs = 3600;
// A Retry-After value in seconds (digits alone, as relays write it), at most
// kLongestRetryAfterSecs; nothing for any other text, an HTTP date included.
std::optional<uint32_t> retry_after_secs(std::string_view value);

}  // namespace messenger_relay_client
