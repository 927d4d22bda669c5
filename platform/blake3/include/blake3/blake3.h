// BLAKE3: hashing, keyed hashing (MAC), key derivation and extendable output, as specified in
// the BLAKE3 paper. One-shot functions for whole inputs and a Hasher for input that arrives in
// pieces. Plain values: a Hasher is used from one thread at a time; the free functions are safe
// from any thread.
//
//   auto digest = blake3::hash(bytes);
//   auto mac = blake3::keyed_hash(key, bytes);
//   auto subkey = blake3::derive_key("Tavrin 2026 store key", material);
//
//   blake3::Hasher h = blake3::Hasher::new_keyed(key);
//   h.update(part1).update(part2);
//   h.finalize_xof(out);  // any number of bytes; the first 32 are finalize()
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace blake3 {

namespace internal {
struct Output;
}

inline constexpr size_t kKeyLen = 32;  // bytes of a key for keyed hashing
inline constexpr size_t kOutLen = 32;  // bytes of the default output

using Digest = std::array<uint8_t, kOutLen>;
// A key for keyed hashing: a std::array<uint8_t, 32> or a base::Secret<32>'s view().
using KeyView = std::span<const uint8_t, kKeyLen>;

// The hash of `data`.
Digest hash(base::ByteView data);
// The keyed hash of `data`: a MAC / PRF under a uniformly random 32-byte key.
Digest keyed_hash(KeyView key, base::ByteView data);
// A 32-byte key derived from `material` for the purpose named by `context`. The context must be
// a hard-coded, globally unique, application-specific string (e.g. "Tavrin 2026-01 backup
// key"), never a variable or secret; put variable inputs in the material. For more than 32
// bytes use Hasher::new_derive_key(context).update(material).finalize_xof(out).
Digest derive_key(std::string_view context, base::ByteView material);

// Incremental hashing in any of the three modes. Feeding the input in pieces of any sizes gives
// the same output as the one-shot functions on the concatenation.
class Hasher {
 public:
  // Plain hashing, as hash().
  Hasher();
  // Keyed hashing, as keyed_hash().
  static Hasher new_keyed(KeyView key);
  // Key derivation for `context`; update() then takes the key material, as derive_key().
  static Hasher new_derive_key(std::string_view context);

  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;
  // The key and the buffered input are overwritten when a Hasher is dropped.
  ~Hasher();

  // Appends input. Returns *this for chaining.
  Hasher& update(base::ByteView data);

  // The 32-byte output for the input so far. Does not change the Hasher: more input may follow
  // and finalize may be called again.
  Digest finalize() const;
  // Fills `out` with output bytes [offset, offset + out.size()) of the extendable output for the
  // input so far; finalize() is its first 32 bytes. Any length; `offset` seeks in the stream.
  void finalize_xof(std::span<uint8_t> out, uint64_t offset = 0) const;

  // Forgets the input, keeping the mode and the key.
  void reset();

 private:
  // 2^64 bytes are 2^54 chunks; the stack holds at most one entry per binary digit of the chunk
  // count, plus one pair not yet merged.
  static constexpr size_t kMaxDepth = 56;

  Hasher(const uint32_t key[8], uint8_t flags);
  size_t chunk_len() const;
  void compress_block(const uint8_t block[64]);
  void chunk_update(const uint8_t* data, size_t len);
  internal::Output chunk_output() const;
  void push_cv(const uint8_t cv[32], uint64_t chunk_counter);

  uint32_t key_[8];
  // The chunk being filled: its chaining value, up to one block not yet compressed, and counts.
  uint32_t chunk_cv_[8];
  uint64_t chunk_counter_ = 0;
  uint8_t block_[64];
  uint8_t block_len_ = 0;
  uint8_t blocks_compressed_ = 0;
  uint8_t flags_ = 0;
  // Chaining values of completed subtrees to the left of the current chunk, largest first.
  uint8_t stack_len_ = 0;
  uint8_t stack_used_ = 0;  // the most entries ever held, to be wiped
  uint8_t stack_[kMaxDepth][32];
};

}  // namespace blake3
