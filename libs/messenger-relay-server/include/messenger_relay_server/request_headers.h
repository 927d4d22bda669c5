// Reading the custom headers of the relay's raw-body routes: a header counts by its first value,
// and only when it is not empty and every byte is a tab or visible ASCII. Free functions; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/server/message.h"

namespace messenger_relay_server {

std::optional<std::string_view> visible_header(const http::server::Request& request,
                                               std::string_view name);

// "x-sender-token": exactly 32 lower-case hex digits, the 16 bytes of the sender's token.
std::optional<std::array<uint8_t, 16>> sender_token_header(const http::server::Request& request);

// A decimal number up to `max` with an optional leading "+"; nothing when absent or unreadable.
std::optional<uint64_t> decimal_header(const http::server::Request& request, std::string_view name,
                                       uint64_t max = UINT64_MAX);

}  // namespace messenger_relay_server
