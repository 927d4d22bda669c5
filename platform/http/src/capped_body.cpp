#include "http/capped_body.h"

#include <algorithm>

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

base::Result<base::Bytes, BodyRefusal> read_body_under_cap(Response response, uint64_t cap) {
  TRY(check_content_lengths(response.header_values("content-length"), cap));
  base::Bytes body;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk.has_value()) return base::fail(BodyRefusal{Kind::ReadFailed, chunk.error()});
    if (!*chunk) return body;
    const base::Bytes& piece = **chunk;
    if (piece.size() > cap - body.size()) return base::fail(BodyRefusal{Kind::OverCap});
    size_t needed = body.size() + piece.size();
    if (needed > body.capacity())
      body.reserve(size_t(std::min<uint64_t>(std::max(2 * body.capacity(), needed), cap)));
    body.insert(body.end(), piece.begin(), piece.end());
  }
}

}  // namespace http
