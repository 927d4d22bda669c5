// Reading an answer body under a hard byte cap: every Content-Length value is checked before a
// body byte is read, the running length is checked at every piece, and the buffer never
// reserves more than the cap. A body sent compressed ("Content-Encoding: br") is decoded as it
// arrives, the cap bounding what it decodes to, so that a few kilobytes that would decode to
// gigabytes cost no more than the cap. Free functions and one decoder value; the caller owns the
// response it hands over.
#pragma once

#include <cstdint>
#include <memory>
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
    OverCap,          // a declared or a read length past the cap, or a decoded one
    ReadFailed,       // the body could not be read to its end
    BadEncoding,      // a Content-Encoding other than br and identity, or br that does not decode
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

// The content coding the readers decode, and the request header that offers it to a source.
inline constexpr std::string_view kCompressedCoding = "br";
Header accept_compressed();

// A body's "br" stream decoded piece by piece: each call decodes at most kStep bytes past the
// cap before it refuses, whatever the piece would decode to.
class CompressedBody {
 public:
  static constexpr size_t kStep = 64 * 1024;

  CompressedBody();
  ~CompressedBody();
  CompressedBody(CompressedBody&&) noexcept;
  CompressedBody& operator=(CompressedBody&&) noexcept;

  // Appends what `piece` decodes to; OverCap once `out` would pass `cap`, BadEncoding for a
  // stream that does not decode or goes on past its end.
  base::Result<void, BodyRefusal> decode(base::ByteView piece, base::Bytes& out, uint64_t cap);
  // Whether the stream came to its end.
  bool ended() const { return ended_; }
  // Every byte decoded so far, kept or not.
  uint64_t decoded() const { return decoded_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ended_ = false;
  uint64_t decoded_ = 0;
};

// The whole body (empty when there is none), refused as a whole: nothing partial is returned.
// The piece that would take the body past the cap is refused without being kept. Content-Length
// counts the bytes on the wire; the cap holds for the decoded body too.
base::Result<base::Bytes, BodyRefusal> read_body_under_cap(Response response, uint64_t cap);

}  // namespace http
