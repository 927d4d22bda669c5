// Sending a response body compressed to a client that offers to decode it: "br" (brotli), named
// in Content-Encoding, with Vary so that no cache hands the compressed body to another client.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/server/message.h"

namespace http::server {

inline constexpr std::string_view kCompressedCoding = "br";

// Whether the request's Accept-Encoding offers `coding` (ASCII case ignored) or "*", without a
// weight of 0.
bool accepts_coding(const Request& request, std::string_view coding);

// `body` as a "br" stream, at a quality that compresses tens of megabytes of JSON in a fraction
// of a second; nothing when the encoder fails.
std::optional<std::string> compressed(std::string_view body);

// The response with `encoded` (the body compressed) in place of its body and the headers that
// say so.
Response with_compressed_body(Response response, std::string encoded);

}  // namespace http::server
