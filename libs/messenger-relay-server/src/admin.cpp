/*
 * Guards requests with an operator's bearer token: admin_deny takes the token bearer_token reads
 * from the request and has the store check it; an empty result lets the request go on.
 */
#include "messenger_relay_server/admin.h"

#include "messenger_relay_server/env.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

std::optional<std::string> bearer_token(const http::server::Request& request) {
  auto value = request.header("authorization");
  if (!value || value->empty()) return std::nullopt;
  // Tab and printable ASCII pass; one other byte refuses the whole header.
  for (char c : *value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme's case counts: "bearer abc" gives none, "Bearer  abc " gives "abc".
  if (value->substr(0, kScheme.size()) != kScheme) return std::nullopt;
  return std::string(trim(value->substr(kScheme.size())));
}

std::optional<http::server::Response> admin_deny(const messenger_relay_store::RelayStore& store,
                                                 bool admin_token_held,
                                                 const http::server::Request& request) {
  // Comes before the token is read, so a relay without an operator token answers NotFound whatever
  // the request carries.
  if (!admin_token_held) return err(RelayError::NotFound);
  auto token = bearer_token(request);
  if (!token || !store.check_admin_token(base::as_bytes(*token))) {
    return err(RelayError::Unauthorized);
  }
  return std::nullopt;
}

}  // namespace messenger_relay_server
