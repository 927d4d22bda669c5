/*
 * Decides whether an answer's body may be read, then gathers it in one buffer that stays within
 * the cap. read_body_under_cap first checks the declared lengths, then the content coding, and
 * only then pulls pieces from the response. A plain piece goes straight to append_under_cap; a
 * brotli piece goes through CompressedBody::decode, which hands its output to the same function,
 * so one check bounds both paths. A refusal at any step returns at once and drops the partial
 * buffer along with the response.
 */
#include "http/capped_body.h"

#include <brotli/decode.h>

#include <algorithm>
#include <optional>

#include "base/utf8.h"

namespace http {
namespace {

using Kind = BodyRefusal::Kind;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view piece) {
  while (!piece.empty() && is_blank(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && is_blank(piece.back())) piece.remove_suffix(1);
  return piece;
}

base::Result<uint64_t, BodyRefusal> decimal(std::string_view piece) {
  if (piece.empty()) return base::fail(BodyRefusal{Kind::LengthEmpty});
  if (piece.front() == '+') {
    piece.remove_prefix(1);
    if (piece.empty()) return base::fail(BodyRefusal{Kind::LengthBadDigit});
  }
  uint64_t number = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return base::fail(BodyRefusal{Kind::LengthBadDigit});
    // Both steps are checked: 18446744073709551616 survives the multiplication as
    // 18446744073709551610, and adding its last 6 overflows. Such a piece is LengthTooLarge even
    // if a bad character follows later.
    if (__builtin_mul_overflow(number, 10u, &number) ||
        __builtin_add_overflow(number, uint64_t(c - '0'), &number))
      return base::fail(BodyRefusal{Kind::LengthTooLarge});
  }
  return number;
}

}  // namespace

base::Result<void, BodyRefusal> check_content_lengths(std::span<const std::string_view> values,
                                                      uint64_t cap) {
  for (std::string_view value : values) {
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; }))
      return base::fail(BodyRefusal{Kind::LengthNotText});
    // Splitting ends only after a piece without a comma behind it, so "5," yields "5" and then an
    // empty piece, which decimal() refuses.
    while (true) {
      size_t comma = value.find(',');
      uint64_t length = TRY(decimal(trimmed(value.substr(0, comma))));
      if (length > cap) return base::fail(BodyRefusal{Kind::OverCap});
      if (comma == value.npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return base::ok();
}

namespace {

// Appends `piece` unless that takes the body past the cap; the buffer never reserves more.
base::Result<void, BodyRefusal> append_under_cap(base::Bytes& body, base::ByteView piece,
                                                 uint64_t cap) {
  // Relies on the body never being longer than the cap, or the subtraction would wrap. With a cap
  // of 100 and 90 bytes held, 10 more fit and 11 are refused.
  if (piece.size() > cap - body.size()) return base::fail(BodyRefusal{Kind::OverCap});
  size_t needed = body.size() + piece.size();
  // Doubling keeps the number of copies low for many small pieces; the minimum with the cap stops
  // the last doubling from overshooting.
  if (needed > body.capacity())
    body.reserve(size_t(std::min<uint64_t>(std::max(2 * body.capacity(), needed), cap)));
  body.insert(body.end(), piece.begin(), piece.end());
  return base::ok();
}

// Whether the body is sent compressed: nothing for a coding no reader here decodes.
std::optional<bool> compressed(const Response& response) {
  bool br = false;
  for (std::string_view value : response.header_values("content-encoding")) {
    std::string_view coding = trimmed(value);
    if (coding.empty() || base::ascii_lower(coding) == "identity") continue;
    // A value is compared whole, not split at commas, so "br, gzip" is refused, as is a second
    // "br": only one layer is ever undone.
    if (base::ascii_lower(coding) != kCompressedCoding || br) return std::nullopt;
    br = true;
  }
  return br;
}

}  // namespace

Header accept_compressed() { return {"accept-encoding", std::string(kCompressedCoding)}; }

// Holds the decoder and the scratch buffer each round writes into. The decoder is null if brotli
// could not allocate it, which decode() tests first.
struct CompressedBody::State {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  base::Bytes step = base::Bytes(kStep);
  ~State() { BrotliDecoderDestroyInstance(decoder); }
};

CompressedBody::CompressedBody() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, as unique_ptr needs for deletion. A moved-from value
// has no state and must not be asked to decode.
CompressedBody::~CompressedBody() = default;
CompressedBody::CompressedBody(CompressedBody&&) noexcept = default;
CompressedBody& CompressedBody::operator=(CompressedBody&&) noexcept = default;

base::Result<void, BodyRefusal> CompressedBody::decode(base::ByteView piece, base::Bytes& out,
                                                       uint64_t cap) {
  if (!state_->decoder) return base::fail(BodyRefusal{Kind::BadEncoding});
  size_t in_left = piece.size();
  const uint8_t* in = piece.data();
  // Runs on while input is left or the decoder still holds output. An empty piece before the end
  // is harmless: the decoder just asks for more input.
  while (in_left > 0 || !ended_) {
    if (ended_) return base::fail(BodyRefusal{Kind::BadEncoding});  // bytes past the end
    size_t out_left = state_->step.size();
    uint8_t* next = state_->step.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state_->decoder, &in_left, &in, &out_left, &next, nullptr);
    const size_t produced = state_->step.size() - out_left;
    // Counted before the cap check, so decoded() includes output that is then refused. That check
    // also comes before the result is looked at, so OverCap wins over BadEncoding in the same
    // round.
    decoded_ += produced;
    TRY(append_under_cap(out, base::ByteView(state_->step.data(), produced), cap));
    switch (result) {
      case BROTLI_DECODER_RESULT_ERROR:
        return base::fail(BodyRefusal{Kind::BadEncoding});
      case BROTLI_DECODER_RESULT_SUCCESS:
        ended_ = true;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return base::ok();
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
    }
  }
  return base::ok();
}

base::Result<base::Bytes, BodyRefusal> read_body_under_cap(Response response, uint64_t cap) {
  TRY(check_content_lengths(response.header_values("content-length"), cap));
  const std::optional<bool> is_compressed = compressed(response);
  if (!is_compressed) return base::fail(BodyRefusal{Kind::BadEncoding});
  std::optional<CompressedBody> decoder;
  if (*is_compressed) decoder.emplace();
  base::Bytes body;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk.has_value()) return base::fail(BodyRefusal{Kind::ReadFailed, chunk.error()});
    if (!*chunk) break;
    if (decoder) {
      TRY(decoder->decode(**chunk, body, cap));
    } else {
      TRY(append_under_cap(body, **chunk, cap));
    }
  }
  // Input that merely stops looks like a wait for more to decode(), so a truncated stream is
  // caught only here. A body marked br with no bytes at all is refused too.
  if (decoder && !decoder->ended()) return base::fail(BodyRefusal{Kind::BadEncoding});
  return body;
}

}  // namespace http
