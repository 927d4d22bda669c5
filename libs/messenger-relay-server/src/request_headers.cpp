/*
 * Reads request headers strictly: a missing, empty or malformed value comes back as nullopt, so
 * callers see one kind of absence. The token and decimal readers both go through visible_header
 * first.
 */
#include "messenger_relay_server/request_headers.h"

#include "messenger_relay_server/env.h"

namespace messenger_relay_server {

std::optional<std::string_view> visible_header(const http::server::Request& request,
                                               std::string_view name) {
  auto value = request.header(name);
  if (!value || value->empty()) return std::nullopt;
  for (char c : *value) {
    auto byte = static_cast<unsigned char>(c);
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return value;
}

std::optional<std::array<uint8_t, 16>> sender_token_header(const http::server::Request& request) {
  auto value = visible_header(request, "x-sender-token");
  if (!value || value->size() != 32) return std::nullopt;
  std::array<uint8_t, 16> token{};
  for (size_t i = 0; i < 32; ++i) {
    char c = (*value)[i];
    // Uppercase hex is refused, so a token has a single accepted spelling.
    int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (nibble < 0) return std::nullopt;
    // The high nibble comes first: "a7" stores 10, then 10 << 4 | 7 = 167.
    token[i / 2] = uint8_t(token[i / 2] << 4 | nibble);
  }
  return token;
}

std::optional<uint64_t> decimal_header(const http::server::Request& request, std::string_view name,
                                       uint64_t max) {
  auto value = visible_header(request, name);
  if (!value) return std::nullopt;
  return parse_decimal(*value, max);
}

}  // namespace messenger_relay_server
