// Reading an answer body under a hard byte cap: every Content-Length value is checked before a
// body byte is read, the running length is checked at every piece, and the buffer never
// reserves more than the cap. Free functions; the caller owns the response it hands over.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "http/response.h"

namespace http {

struct BodyRefusal {
  enum class Kind {
    LengthNotText,    // a Content-Length byte outside visible ASCII and tab
    LengthEmpty,      // an empty piece of a comma-separated Content-Length
    LengthBadDigit,   // a piece that is no unsigned decimal ("-" and a lone "+" included)
    LengthTooLarge,   // a piece beyond 64 bits
    OverCap,          // a declared or a read length past the cap
    ReadFailed,       // the body could not be read to its end
  };
  Kind kind;
  Error read_error = Error::Transfer;  // what failed, for ReadFailed
  bool operator==(const BodyRefusal&) const = default;
};

// Each value is split at ","; every piece, trimmed of blanks and tabs, must be a decimal with an
// optional leading "+" no greater than the cap. The first fault found decides, reading the
// values and their digits from the left.
base::Result<void, BodyRefusal> check_content_lengths(std::span<const std::string_view> values,
                                                      uint64_t cap);

// The whole body (empty when there is none), refused as a whole: nothing partial is returned.
// The piece that would take the body past the cap is refused without being kept.
base::Result<base::Bytes, BodyRefusal> read_body_under_cap(Response response, uint64_t cap);

}  // namespace http
