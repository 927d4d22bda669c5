// Operator authentication of the admin routes: the bearer token of a request and the check
// against the store's admin token. Free functions; the caller holds the store lock.
#pragma once

#include <optional>
#include <string>

#include "http/server/message.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

// The token after "Bearer " in the first Authorization header, trimmed; nothing when the
// header is missing, empty, holds a byte outside tab and 0x20-0x7E, or names another scheme.
std::optional<std::string> bearer_token(const http::server::Request& request);

// Nothing when the request carries the operator's token; otherwise the refusal to send:
// 404 "not found" on a relay without an admin token (`admin_token_held` false: the admin API
// looks absent), 403 "unauthorized" for a missing or wrong token.
std::optional<http::server::Response> admin_deny(const messenger_relay_store::RelayStore& store,
                                                 bool admin_token_held,
                                                 const http::server::Request& request);

}  // namespace messenger_relay_server
