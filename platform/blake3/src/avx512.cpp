// Sixteen inputs at once with AVX-512F. Built with -mavx512f and called only when the processor
// (and the operating system) support it.
#include "internal.h"

#if defined(__x86_64__)
// GCC 12's AVX-512 headers fill "undefined" lanes from self-initialised variables, which its
// own uninitialised-use warnings then flag inside the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "kernel.h"

namespace blake3::internal {
namespace {

struct Avx512 {
  using T = __m512i;
  static constexpr size_t kLanes = 16;

  static BLAKE3_INLINE T set1(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static BLAKE3_INLINE T add(T a, T b) { return _mm512_add_epi32(a, b); }
  static BLAKE3_INLINE T xor_(T a, T b) { return _mm512_xor_si512(a, b); }
  static BLAKE3_INLINE T rot16(T x) { return _mm512_ror_epi32(x, 16); }
  static BLAKE3_INLINE T rot12(T x) { return _mm512_ror_epi32(x, 12); }
  static BLAKE3_INLINE T rot8(T x) { return _mm512_ror_epi32(x, 8); }
  static BLAKE3_INLINE T rot7(T x) { return _mm512_ror_epi32(x, 7); }
  static BLAKE3_INLINE T load_counter(const uint32_t* words) { return _mm512_loadu_si512(words); }

  // In each 128-bit quarter, rows r[0..3] of a 4x4 matrix of words become its columns.
  static BLAKE3_INLINE void transpose_quarters(T* r) {
    T t0 = _mm512_unpacklo_epi32(r[0], r[1]);
    T t1 = _mm512_unpackhi_epi32(r[0], r[1]);
    T t2 = _mm512_unpacklo_epi32(r[2], r[3]);
    T t3 = _mm512_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm512_unpacklo_epi64(t0, t2);
    r[1] = _mm512_unpackhi_epi64(t0, t2);
    r[2] = _mm512_unpacklo_epi64(t1, t3);
    r[3] = _mm512_unpackhi_epi64(t1, t3);
  }

  static BLAKE3_INLINE __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }

  // Vector j of each group of four holds lanes j, j + 4, j + 8 and j + 12 in its quarters, so
  // the in-quarter transposition leaves word i of lanes 0..15 in order.
  static BLAKE3_INLINE void load_block(const uint8_t* block, size_t stride, T* m) {
    for (int q = 0; q < 4; ++q) {
      const uint8_t* p = block + 16 * q;
      for (int j = 0; j < 4; ++j) {
        T x = _mm512_castsi128_si512(load128(p + j * stride));
        x = _mm512_inserti32x4(x, load128(p + (j + 4) * stride), 1);
        x = _mm512_inserti32x4(x, load128(p + (j + 8) * stride), 2);
        x = _mm512_inserti32x4(x, load128(p + (j + 12) * stride), 3);
        m[4 * q + j] = x;
      }
      transpose_quarters(m + 4 * q);
    }
  }

  static BLAKE3_INLINE void store_cvs(T* h, uint8_t* out) {
    // After this, quarter k of h[j] is words 0-3 of lane j + 4k, of h[4+j] words 4-7.
    transpose_quarters(h);
    transpose_quarters(h + 4);
    for (int j = 0; j < 4; ++j) {
      uint8_t* o = out + 32 * j;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 0 * 128), _mm512_extracti32x4_epi32(h[j], 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1 * 128), _mm512_extracti32x4_epi32(h[j], 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * 128), _mm512_extracti32x4_epi32(h[j], 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 3 * 128), _mm512_extracti32x4_epi32(h[j], 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 0 * 128 + 16),
                       _mm512_extracti32x4_epi32(h[4 + j], 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1 * 128 + 16),
                       _mm512_extracti32x4_epi32(h[4 + j], 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * 128 + 16),
                       _mm512_extracti32x4_epi32(h[4 + j], 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 3 * 128 + 16),
                       _mm512_extracti32x4_epi32(h[4 + j], 3));
    }
  }
};

}  // namespace

void hash16_avx512(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                   uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                   uint8_t flags_end, uint8_t* out, uint8_t last_block_len) {
  hash_lanes<Avx512>(input, stride, blocks, key, counter, increment_counter, flags, flags_start,
                     flags_end, out, last_block_len);
}

}  // namespace blake3::internal
#endif
