// Four inputs at once with SSE2, the x86-64 baseline.
#include "internal.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "kernel.h"

namespace blake3::internal {
namespace {

// The vector type that hash_lanes is instantiated with: each T holds the same state word of four
// inputs.
struct Sse2 {
  using T = __m128i;
  static constexpr size_t kLanes = 4;

  static BLAKE3_INLINE T set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static BLAKE3_INLINE T add(T a, T b) { return _mm_add_epi32(a, b); }
  static BLAKE3_INLINE T xor_(T a, T b) { return _mm_xor_si128(a, b); }
  // Rotating by 16 swaps the two halves of each 32-bit word. 0xB1 picks 16-bit units in the order
  // 1, 0, 3, 2, first for the low 64 bits and then for the high.
  static BLAKE3_INLINE T rot16(T x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
  }
  // SSE2 has no 32-bit rotate, so two shifts whose counts add up to 32 are joined.
  static BLAKE3_INLINE T rot12(T x) {
    return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
  }
  static BLAKE3_INLINE T rot8(T x) {
    return _mm_or_si128(_mm_srli_epi32(x, 8), _mm_slli_epi32(x, 24));
  }
  static BLAKE3_INLINE T rot7(T x) {
    return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
  }
  static BLAKE3_INLINE T load_counter(const uint32_t* words) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  }

  // Rows r[0..3] of a 4x4 matrix of words become its columns.
  static BLAKE3_INLINE void transpose(T* r) {
    // With rows a, b, c, d, t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1; their low halves then join
    // into a0 b0 c0 d0, the first column.
    T t0 = _mm_unpacklo_epi32(r[0], r[1]);
    T t1 = _mm_unpackhi_epi32(r[0], r[1]);
    T t2 = _mm_unpacklo_epi32(r[2], r[3]);
    T t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t2);
    r[1] = _mm_unpackhi_epi64(t0, t2);
    r[2] = _mm_unpacklo_epi64(t1, t3);
    r[3] = _mm_unpackhi_epi64(t1, t3);
  }

  static BLAKE3_INLINE void load_block(const uint8_t* block, size_t stride, T* m) {
    for (int q = 0; q < 4; ++q) {  // words 4q .. 4q+3
      // Row j comes from input j. For q = 1 the rows are bytes 16 to 31 of each block, and
      // transposing turns them into m[4] to m[7].
      for (int j = 0; j < 4; ++j)
        m[4 * q + j] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + j * stride + 16 * q));
      transpose(m + 4 * q);
    }
  }

  static BLAKE3_INLINE void store_cvs(T* h, uint8_t* out) {
    // Works in place, so h no longer holds state vectors afterwards: h[j] has words 0 to 3 of lane
    // j and h[4 + j] words 4 to 7.
    transpose(h);
    transpose(h + 4);
    for (int j = 0; j < 4; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * j), h[j]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * j + 16), h[4 + j]);
    }
  }
};

}  // namespace

void hash4_sse2(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                uint8_t flags_end, uint8_t* out, uint8_t last_block_len) {
  hash_lanes<Sse2>(input, stride, blocks, key, counter, increment_counter, flags, flags_start,
                   flags_end, out, last_block_len);
}

}  // namespace blake3::internal
#endif
