// Shared by the BLAKE3 sources only: the algorithm's constants and the compression
// kernels. Nothing here is part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blake3::internal {

inline constexpr size_t kBlockLen = 64;
inline constexpr size_t kChunkLen = 1024;
inline constexpr size_t kBlocksPerChunk = kChunkLen / kBlockLen;

// Domain flags, paper section 2.1.
enum : uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
  kKeyedHash = 1 << 4,
  kDeriveKeyContext = 1 << 5,
  kDeriveKeyMaterial = 1 << 6,
};

inline constexpr uint32_t kIV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The message word that round r feeds at position i: round 0 takes the words in order and
// each later round applies the permutation of section 2.2 to the previous round's order.
struct Schedule {
  uint8_t word[7][16];
};
constexpr Schedule make_schedule() {
  constexpr uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  Schedule s{};
  for (int i = 0; i < 16; ++i) s.word[0][i] = static_cast<uint8_t>(i);
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s.word[r][i] = s.word[r - 1][kPermutation[i]];
  return s;
}
inline constexpr Schedule kSchedule = make_schedule();

// The compression function on one block (portable.cpp). `out` gets all 16 output words: the
// first 8 are the new chaining value, all 16 are extended output.
void compress(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
              uint64_t counter, uint8_t flags, uint32_t out[16]);

// Hashes `count` inputs of `blocks` whole blocks each, input i at `input + i * stride`, and
// writes the 32-byte chaining value of input i at `out + 32 * i`. The first block of each input
// gets `flags | flags_start`, the last `flags | flags_end`. Input i is compressed with counter
// `counter + i` if `increment_counter`, else `counter`. For chunks: blocks = 16, stride = 1024,
// increment; for parents: blocks = 1, stride = 64, counter 0. The last block of each input
// holds `last_block_len` bytes, zero-padded to the block (the others are whole). Uses the
// active backend.
void hash_many(const uint8_t* input, size_t stride, size_t count, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out,
               uint8_t last_block_len = kBlockLen);

// The same for exactly as many inputs as the kernel has lanes (x86-64 only).
using LanesFn = void (*)(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                         uint64_t counter, bool increment_counter, uint8_t flags,
                         uint8_t flags_start, uint8_t flags_end, uint8_t* out,
                         uint8_t last_block_len);
void hash4_sse2(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                uint8_t flags_end, uint8_t* out, uint8_t last_block_len);
void hash8_avx2(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                uint8_t flags_end, uint8_t* out, uint8_t last_block_len);
void hash16_avx512(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                   uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                   uint8_t flags_end, uint8_t* out, uint8_t last_block_len);

}  // namespace blake3::internal
