/*
 * Names relay errors and derives them from HTTP answers. status_error maps a status to an error
 * kind, with no value meaning success, and retry_after_secs reads a waiting time in whole seconds,
 * with no value meaning it couldn't be read.
 */
#include "messenger_relay_client/relay_client_error.h"

#include <algorithm>
#include <cstdint>

namespace messenger_relay_client {

std::string display(RelayClientError error) {
  using Kind = RelayClientError::Kind;
  switch (error.kind()) {
    case Kind::RelayUnavailable:
      return "RelayUnavailable";
    case Kind::Unauthorized:
      return "Unauthorized";
    case Kind::QuotaExceeded:
      return "QuotaExceeded";
    case Kind::PayloadTooLarge:
      return "PayloadTooLarge";
    case Kind::Malformed:
      return "Malformed";
    case Kind::RateLimited:
      return "RateLimited";
    case Kind::Expired:
      return "Expired";
    case Kind::NotFound:
      return "NotFound";
    case Kind::Conflict:
      return "Conflict";
    case Kind::ProtocolMismatch:
      return "ProtocolMismatch";
    case Kind::Server:
      return "Server(" + std::to_string(error.status()) + ")";
    case Kind::ProxyRequired:
      return "ProxyRequired";
  }
  // Reached only if the kind holds a value outside the cases above.
  return "RelayUnavailable";
}

std::optional<RelayClientError> status_error(int status) {
  using Kind = RelayClientError::Kind;
  if (status >= 200 && status <= 299) return std::nullopt;
  switch (status) {
    case 400:
    case 422:
      return Kind::Malformed;
    case 401:
    case 403:
      return Kind::Unauthorized;
    case 404:
      return Kind::NotFound;
    case 409:
      return Kind::Conflict;
    case 410:
      return Kind::Expired;
    case 413:
      return Kind::PayloadTooLarge;
    case 429:
      return Kind::RateLimited;
    case 507:
      return Kind::QuotaExceeded;
    default:
      break;
  }
  // 507 has already left through the switch, so it never becomes a server error, while 503 becomes
  // Server(503). What remains, such as 302 or 418, ends as RelayUnavailable.
  if (status >= 500 && status <= 599) return RelayClientError::server(uint16_t(status));
  return Kind::RelayUnavailable;
}

std::optional<uint32_t> retry_after_secs(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  uint64_t secs = 0;
  for (char c : value) {
    // Digits only: a sign, a fraction or the date form of the header gives no value.
    if (c < '0' || c > '9') return std::nullopt;
    // Capping after each digit keeps secs small enough that the next multiplication can't
    // overflow, however long the text. Once at the cap it stays there.
    secs = std::min<uint64_t>(secs * 10 + uint64_t(c - '0'), kLongestRetryAfterSecs);
  }
  return uint32_t(secs);
}

}  // namespace messenger_relay_client
