/*
 * Writes integers as base-128 varints, lowest seven bits first, and parses tagged fields back from
 * a byte view. The writer appends to one buffer and returns itself for chaining. The reader moves
 * a single offset forward through its input and checks bounds before it reads or skips.
 */
#include "wire.h"

namespace olm::detail {
namespace {

constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kBytes = 2;
constexpr uint32_t kFixed32 = 5;

}  // namespace

WireWriter& WireWriter::raw_byte(uint8_t byte) {
  out_.push_back(byte);
  return *this;
}

WireWriter& WireWriter::varint_field(uint32_t field, uint64_t value) {
  varint(uint64_t(field) << 3 | kVarint);
  varint(value);
  return *this;
}

WireWriter& WireWriter::bytes_field(uint32_t field, base::ByteView bytes) {
  varint(uint64_t(field) << 3 | kBytes);
  varint(bytes.size());
  base::append(out_, bytes);
  return *this;
}

void WireWriter::varint(uint64_t value) {
  // The narrowing cast drops the higher bits, which the shift brings down for the next byte: 300
  // becomes 0xac, then 0x02.
  while (value >= 0x80) {
    out_.push_back(uint8_t(value | 0x80));
    value >>= 7;
  }
  out_.push_back(uint8_t(value));
}

base::Result<uint64_t, Error> WireReader::varint() {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (offset_ >= input_.size()) return base::fail(Error::MalformedMessage);
    const uint8_t byte = input_[offset_++];
    // The tenth byte may carry only the top bit of a 64-bit value.
    if (shift == 63 && byte > 1) return base::fail(Error::MalformedMessage);
    value |= uint64_t(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return value;
  }
  return base::fail(Error::MalformedMessage);
}

base::Result<std::optional<WireField>, Error> WireReader::next() {
  while (offset_ < input_.size()) {
    const uint64_t tag = TRY(varint());
    const uint64_t number = tag >> 3;
    // Checked before the cast below, which would otherwise turn 2^32 + 1 into field 1.
    if (number == 0 || number > UINT32_MAX) return base::fail(Error::MalformedMessage);
    WireField field;
    field.number = uint32_t(number);
    const size_t remaining = input_.size() - offset_;
    switch (tag & 7) {
      case kVarint:
        field.value = TRY(varint());
        return std::optional(field);
      case kBytes: {
        const uint64_t size = TRY(varint());
        // The length varint has moved the offset, so the space left is computed anew; subtracting
        // avoids the overflow that offset plus size could cause.
        if (size > input_.size() - offset_) return base::fail(Error::MalformedMessage);
        // A view into the input, not a copy.
        field.bytes = input_.subspan(offset_, size_t(size));
        field.is_bytes = true;
        offset_ += size_t(size);
        return std::optional(field);
      }
      case kFixed64:
      case kFixed32: {
        const size_t width = (tag & 7) == kFixed64 ? 8 : 4;
        if (width > remaining) return base::fail(Error::MalformedMessage);
        offset_ += width;
        // Continues the outer loop, so the caller gets the field after the skipped one.
        continue;
      }
      default:
        return base::fail(Error::MalformedMessage);
    }
  }
  return std::optional<WireField>();
}

}  // namespace olm::detail
