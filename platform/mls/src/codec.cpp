/*
 * Writes and reads the big-endian integers, variable-length sizes and size-prefixed byte strings
 * on which the other encoders and decoders rest. The wider integers are built from the narrower
 * ones, high half first. On the read side bytes are consumed through raw, which shortens the
 * unread view. Bad input comes back as an error, while a size too large to write is fatal.
 */
#include "mls/codec.h"

namespace mls {

void Writer::u16(uint16_t value) {
  u8(uint8_t(value >> 8));
  u8(uint8_t(value));
}

void Writer::u32(uint32_t value) {
  u16(uint16_t(value >> 16));
  u16(uint16_t(value));
}

void Writer::u64(uint64_t value) {
  u32(uint32_t(value >> 32));
  u32(uint32_t(value));
}

// The top two bits of the first byte tell the width: 00 for one byte, 01 for two, 10 for four. So
// 63 becomes 3f and 64 becomes 40 40.
void Writer::varint(uint64_t value) {
  if (value < (1u << 6)) {
    u8(uint8_t(value));
  } else if (value < (1u << 14)) {
    u16(uint16_t(0x4000 | value));
  } else if (value <= kMaxVarint) {
    u32(uint32_t(0x80000000u | value));
  } else {
    base::fatal("mls: a vector longer than 2^30 - 1 bytes cannot be encoded");
  }
}

void Writer::opaque(base::ByteView bytes) {
  varint(bytes.size());
  raw(bytes);
}

// The result is a view into the input, not a copy, so it must not outlive those bytes. A failed
// read consumes nothing.
base::Result<base::ByteView, Error> Reader::raw(size_t size) {
  if (size > rest_.size()) return base::fail(Error::Truncated);
  auto out = rest_.first(size);
  rest_ = rest_.subspan(size);
  return out;
}

base::Result<uint8_t, Error> Reader::u8() { return TRY(raw(1))[0]; }

base::Result<uint16_t, Error> Reader::u16() {
  auto b = TRY(raw(2));
  return uint16_t(b[0] << 8 | b[1]);
}

base::Result<uint32_t, Error> Reader::u32() {
  uint32_t high = TRY(u16());
  return high << 16 | TRY(u16());
}

base::Result<uint64_t, Error> Reader::u64() {
  uint64_t high = TRY(u32());
  return high << 32 | TRY(u32());
}

base::Result<uint64_t, Error> Reader::varint() {
  if (rest_.empty()) return base::fail(Error::Truncated);
  const uint8_t prefix = rest_[0] >> 6;
  if (prefix == 3) return base::fail(Error::LengthTooLarge);
  const size_t size = size_t(1) << prefix;
  auto b = TRY(raw(size));
  uint64_t value = b[0] & 0x3f;
  for (size_t i = 1; i < size; ++i) value = value << 8 | b[i];
  // The bound is the smallest value that needs this width: 2^6 for two bytes, 2^14 for four. The
  // bytes 40 25 give 37, below 64, and are refused.
  if (size > 1 && value < (uint64_t(1) << (8 * size / 2 - 2))) {
    return base::fail(Error::NonMinimalLength);
  }
  return value;
}

base::Result<base::ByteView, Error> Reader::opaque() {
  const uint64_t size = TRY(varint());
  if (size > rest_.size()) return base::fail(Error::Truncated);
  return raw(size_t(size));
}

base::Result<bool, Error> Reader::present() {
  switch (TRY(u8())) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      return base::fail(Error::InvalidValue);
  }
}

base::Result<void, Error> Reader::finish() const {
  if (!rest_.empty()) return base::fail(Error::TrailingBytes);
  return base::ok();
}

}  // namespace mls
