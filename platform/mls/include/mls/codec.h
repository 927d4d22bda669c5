// The TLS presentation codec of MLS messages: big-endian integers, variable-length integers in
// their shortest form as vector lengths, opaque byte vectors, vectors of structures and optional
// values. A Writer builds one encoding; a Reader reads one input and never allocates on the
// strength of a length it has not checked against the bytes left. Plain values; one thread at a
// time each.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/errors.h"

namespace mls {

// The largest length a variable-length integer holds: 2^30 - 1.
inline constexpr uint64_t kMaxVarint = (uint64_t(1) << 30) - 1;

class Writer {
 public:
  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  // A variable-length integer; a value above kMaxVarint stops the program.
  void varint(uint64_t value);
  // Bytes without a length.
  void raw(base::ByteView bytes) { base::append(out_, bytes); }
  // opaque data<V>: the length, then the bytes.
  void opaque(base::ByteView bytes);
  // A vector<V> whose items `body` writes into the writer it is given.
  template <class Body>
  void vector(Body&& body) {
    Writer inner;
    std::forward<Body>(body)(inner);
    opaque(inner.bytes());
  }
  // optional<T>: 0, or 1 followed by what `body` writes.
  template <class T, class Body>
  void optional(const std::optional<T>& value, Body&& body) {
    u8(value ? 1 : 0);
    if (value) std::forward<Body>(body)(*this, *value);
  }

  const base::Bytes& bytes() const { return out_; }
  base::Bytes take() { return std::move(out_); }

 private:
  base::Bytes out_;
};

class Reader {
 public:
  explicit Reader(base::ByteView input) : rest_(input) {}

  base::Result<uint8_t, Error> u8();
  base::Result<uint16_t, Error> u16();
  base::Result<uint32_t, Error> u32();
  base::Result<uint64_t, Error> u64();
  base::Result<uint64_t, Error> varint();
  // `size` bytes without a length.
  base::Result<base::ByteView, Error> raw(size_t size);
  // opaque data<V>, a view into the input.
  base::Result<base::ByteView, Error> opaque();
  base::Result<base::Bytes, Error> opaque_bytes() {
    auto view = TRY(opaque());
    return base::Bytes(view.begin(), view.end());
  }
  // A vector<V>: a reader over its contents.
  base::Result<Reader, Error> vector() { return Reader(TRY(opaque())); }
  // The marker of an optional<T>: false for 0, true for 1, InvalidValue otherwise.
  base::Result<bool, Error> present();

  bool empty() const { return rest_.empty(); }
  size_t remaining() const { return rest_.size(); }
  base::ByteView rest() const { return rest_; }
  // TrailingBytes unless the input has been read whole.
  base::Result<void, Error> finish() const;

 private:
  base::ByteView rest_;
};

// Reads every item of a vector<V> with `item`, which reads one from the reader it is given.
template <class T, class Item>
base::Result<std::vector<T>, Error> read_vector(Reader& reader, Item&& item) {
  auto inner = TRY(reader.vector());
  std::vector<T> out;
  while (!inner.empty()) out.push_back(TRY(item(inner)));
  return out;
}

}  // namespace mls
