// The size-capped reader of an HTTP answer's body that the registry announcer and the relay-list
// mirror share: every Content-Length is checked before a byte is read, the running length at
// every piece. Blocks the calling thread while the body arrives.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "http/response.h"

namespace messenger_relay_server::response_body {

// The whole body, or "body: invalid Content-Length", "body: Content-Length exceeds {} byte
// limit", "body: exceeds {} byte limit" or "body: {the client's error}".
base::Result<base::Bytes, std::string> read_capped_body(http::Response response, uint64_t limit);

}  // namespace messenger_relay_server::response_body
