// The one writer and reader of canonical bytes for signing and hashing: big-endian integers,
// byte strings behind a big-endian u32 length (or a u64 one, where a format asks for it). Each instance is used by one thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace base {

class CanonicalWriter {
 public:
  CanonicalWriter& u8(uint8_t value);
  CanonicalWriter& u16(uint16_t value);
  CanonicalWriter& u32(uint32_t value);
  CanonicalWriter& u64(uint64_t value);
  // The bytes as they stand, without a length.
  CanonicalWriter& raw(ByteView bytes);
  CanonicalWriter& raw(std::string_view text) { return raw(as_bytes(text)); }
  // A u32 length, then the bytes.
  CanonicalWriter& bytes(ByteView bytes);
  CanonicalWriter& text(std::string_view text) { return bytes(as_bytes(text)); }
  // A u64 length, then the bytes.
  CanonicalWriter& bytes_u64(ByteView bytes);
  CanonicalWriter& text_u64(std::string_view text) { return bytes_u64(as_bytes(text)); }

  const Bytes& view() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

enum class ReadError {
  Truncated,      // fewer bytes remain than the field needs
  TrailingBytes,  // bytes remain after the last field
};

std::string_view display(ReadError error);

// Reads fields in order from a view that must outlive the reader.
class CanonicalReader {
 public:
  explicit CanonicalReader(ByteView input) : input_(input) {}

  Result<uint8_t, ReadError> u8();
  Result<uint16_t, ReadError> u16();
  Result<uint32_t, ReadError> u32();
  Result<uint64_t, ReadError> u64();
  Result<ByteView, ReadError> raw(size_t size);
  // A u32 length, then that many bytes.
  Result<ByteView, ReadError> bytes();
  // Succeeds only when every byte has been read.
  Result<void, ReadError> finish() const;

  size_t remaining() const { return input_.size() - offset_; }

 private:
  ByteView input_;
  size_t offset_ = 0;
};

// Fixed-width big-endian integers into and out of a buffer position.
void store_be32(uint8_t* out, uint32_t value);
void store_be64(uint8_t* out, uint64_t value);
uint16_t load_be16(const uint8_t* in);
uint32_t load_be32(const uint8_t* in);
uint64_t load_be64(const uint8_t* in);

}  // namespace base
