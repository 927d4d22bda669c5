// Eight inputs at once with AVX2. Built with -mavx2 and called only when the processor has it.
#include "internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "kernel.h"

namespace blake3::internal {
namespace {

struct Avx2 {
  using T = __m256i;
  static constexpr size_t kLanes = 8;

  static BLAKE3_INLINE T set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static BLAKE3_INLINE T add(T a, T b) { return _mm256_add_epi32(a, b); }
  static BLAKE3_INLINE T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  // Rotations by whole bytes are byte shuffles within each word.
  static BLAKE3_INLINE T rot16(T x) {
    const T k = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(x, k);
  }
  static BLAKE3_INLINE T rot8(T x) {
    const T k = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,  //
                                 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    return _mm256_shuffle_epi8(x, k);
  }
  static BLAKE3_INLINE T rot12(T x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
  }
  static BLAKE3_INLINE T rot7(T x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
  }
  static BLAKE3_INLINE T load_counter(const uint32_t* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  }

  // In each 128-bit half, rows r[0..3] of a 4x4 matrix of words become its columns.
  static BLAKE3_INLINE void transpose_halves(T* r) {
    T t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    T t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    T t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    T t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm256_unpacklo_epi64(t0, t2);
    r[1] = _mm256_unpackhi_epi64(t0, t2);
    r[2] = _mm256_unpacklo_epi64(t1, t3);
    r[3] = _mm256_unpackhi_epi64(t1, t3);
  }

  static BLAKE3_INLINE __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }

  // Vector j of each group of four holds lane j in its low half and lane j + 4 in its high
  // half, so the in-half transposition leaves word i of lanes 0..7 in order.
  static BLAKE3_INLINE void load_block(const uint8_t* block, size_t stride, T* m) {
    for (int q = 0; q < 4; ++q) {
      for (int j = 0; j < 4; ++j) {
        const uint8_t* p = block + 16 * q;
        m[4 * q + j] = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(p + j * stride)),
                                               load128(p + (j + 4) * stride), 1);
      }
      transpose_halves(m + 4 * q);
    }
  }

  static BLAKE3_INLINE void store_cvs(T* h, uint8_t* out) {
    // After this, h[j] = [lane j words 0-3 | lane j+4 words 0-3], h[4+j] the same for 4-7.
    transpose_halves(h);
    transpose_halves(h + 4);
    for (int j = 0; j < 4; ++j) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j),
                          _mm256_permute2x128_si256(h[j], h[4 + j], 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * (j + 4)),
                          _mm256_permute2x128_si256(h[j], h[4 + j], 0x31));
    }
  }
};

}  // namespace

void hash8_avx2(const uint8_t* input, size_t stride, size_t blocks, const uint32_t key[8],
                uint64_t counter, bool increment_counter, uint8_t flags, uint8_t flags_start,
                uint8_t flags_end, uint8_t* out, uint8_t last_block_len) {
  hash_lanes<Avx2>(input, stride, blocks, key, counter, increment_counter, flags, flags_start,
                   flags_end, out, last_block_len);
}

}  // namespace blake3::internal
#endif
