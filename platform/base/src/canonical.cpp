/*
 * Writes and reads big-endian integers and length-prefixed byte strings. The writer appends to one
 * growing buffer and returns itself, so calls chain. The reader moves an offset over its input,
 * and each read goes through raw, which does the bounds check. Fields carry no tags, so they must
 * be read in the order and widths in which they were written; finish then refuses leftover bytes.
 */
#include "base/canonical.h"

#include <limits>

namespace base {

void store_be32(uint8_t* out, uint32_t value) {
  // Fills from the last byte back, so 0x01020304 is stored as 01 02 03 04.
  for (int i = 3; i >= 0; --i, value >>= 8) out[i] = uint8_t(value);
}
void store_be64(uint8_t* out, uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) out[i] = uint8_t(value);
}
uint16_t load_be16(const uint8_t* in) { return uint16_t(in[0] << 8 | in[1]); }

uint32_t load_be32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | in[i];
  return value;
}
uint64_t load_be64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | in[i];
  return value;
}

CanonicalWriter& CanonicalWriter::u8(uint8_t value) {
  out_.push_back(value);
  return *this;
}
CanonicalWriter& CanonicalWriter::u16(uint16_t value) {
  out_.push_back(uint8_t(value >> 8));
  out_.push_back(uint8_t(value));
  return *this;
}
CanonicalWriter& CanonicalWriter::u32(uint32_t value) {
  uint8_t buf[4];
  store_be32(buf, value);
  out_.insert(out_.end(), buf, buf + 4);
  return *this;
}
CanonicalWriter& CanonicalWriter::u64(uint64_t value) {
  uint8_t buf[8];
  store_be64(buf, value);
  out_.insert(out_.end(), buf, buf + 8);
  return *this;
}
CanonicalWriter& CanonicalWriter::raw(ByteView bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}
CanonicalWriter& CanonicalWriter::bytes(ByteView bytes) {
  // A longer size would be cut to 32 bits, and the prefix would no longer match the data.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    fatal("CanonicalWriter: byte string longer than a u32 length");
  }
  u32(uint32_t(bytes.size()));
  return raw(bytes);
}
// Read back with u64 and then raw, since the reader's bytes expects a 4-byte prefix.
CanonicalWriter& CanonicalWriter::bytes_u64(ByteView bytes) {
  u64(uint64_t(bytes.size()));
  return raw(bytes);
}

std::string_view display(ReadError error) {
  switch (error) {
    case ReadError::Truncated: return "truncated input";
    case ReadError::TrailingBytes: return "trailing bytes";
  }
  return "unreadable input";
}

Result<ByteView, ReadError> CanonicalReader::raw(size_t size) {
  // Checked before the offset moves, so a failed raw consumes nothing.
  if (remaining() < size) return fail(ReadError::Truncated);
  ByteView out = input_.subspan(offset_, size);
  offset_ += size;
  return out;
}
Result<uint8_t, ReadError> CanonicalReader::u8() { return TRY(raw(1))[0]; }
Result<uint16_t, ReadError> CanonicalReader::u16() {
  auto b = TRY(raw(2));
  return uint16_t(b[0] << 8 | b[1]);
}
Result<uint32_t, ReadError> CanonicalReader::u32() { return load_be32(TRY(raw(4)).data()); }
Result<uint64_t, ReadError> CanonicalReader::u64() { return load_be64(TRY(raw(8)).data()); }
Result<ByteView, ReadError> CanonicalReader::bytes() {
  uint32_t size = TRY(u32());
  // When fewer bytes are left than the prefix says, this fails with the 4 prefix bytes already
  // consumed.
  return raw(size);
}
Result<void, ReadError> CanonicalReader::finish() const {
  if (remaining() != 0) return fail(ReadError::TrailingBytes);
  return ok();
}

}  // namespace base
