// The compression function on several inputs at once, one input per SIMD lane: vector word i of
// the state holds word i of every lane's state. Included only by the per-instruction-set
// sources, each with its own vector type V in an anonymous namespace, so every instantiation is
// local to the source compiled for that instruction set.
//
// V provides: type T, kLanes, set1, add, xor_, rot16, rot12, rot8, rot7, load_counter (lane j's
// 32-bit words from an array), load_block (the message words of one block of every lane,
// transposed so that m[i] holds word i of each lane), store_cvs (transposes the 8 chaining-value
// vectors back and writes lane j's 32 bytes at out + 32 * j).
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal.h"

#define BLAKE3_INLINE inline __attribute__((always_inline))

namespace blake3::internal {

template <class V>
BLAKE3_INLINE void g_lanes(typename V::T* v, int a, int b, int c, int d, typename V::T x,
                           typename V::T y) {
  v[a] = V::add(V::add(v[a], v[b]), x);
  v[d] = V::rot16(V::xor_(v[d], v[a]));
  v[c] = V::add(v[c], v[d]);
  v[b] = V::rot12(V::xor_(v[b], v[c]));
  v[a] = V::add(V::add(v[a], v[b]), y);
  v[d] = V::rot8(V::xor_(v[d], v[a]));
  v[c] = V::add(v[c], v[d]);
  v[b] = V::rot7(V::xor_(v[b], v[c]));
}

template <class V, int R>
BLAKE3_INLINE void round_lanes(typename V::T* v, const typename V::T* m) {
  constexpr const uint8_t* s = kSchedule.word[R];
  g_lanes<V>(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g_lanes<V>(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g_lanes<V>(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g_lanes<V>(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g_lanes<V>(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g_lanes<V>(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g_lanes<V>(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g_lanes<V>(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// The LanesFn contract of internal.h for V::kLanes inputs.
template <class V>
BLAKE3_INLINE void hash_lanes(const uint8_t* input, size_t stride, size_t blocks,
                              const uint32_t key[8], uint64_t counter, bool increment_counter,
                              uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out,
                              uint8_t last_block_len) {
  using T = typename V::T;
  constexpr size_t N = V::kLanes;
  uint32_t lo[N], hi[N];
  for (size_t j = 0; j < N; ++j) {
    uint64_t c = counter + (increment_counter ? j : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const T counter_lo = V::load_counter(lo);
  const T counter_hi = V::load_counter(hi);
  const T whole_block = V::set1(static_cast<uint32_t>(kBlockLen));
  const T last_block = V::set1(last_block_len);

  T h[8];
  for (int i = 0; i < 8; ++i) h[i] = V::set1(key[i]);

  for (size_t b = 0; b < blocks; ++b) {
    uint32_t block_flags = flags;
    if (b == 0) block_flags |= flags_start;
    if (b + 1 == blocks) block_flags |= flags_end;
    T m[16];
    V::load_block(input + b * kBlockLen, stride, m);
    T v[16] = {h[0],
               h[1],
               h[2],
               h[3],
               h[4],
               h[5],
               h[6],
               h[7],
               V::set1(kIV[0]),
               V::set1(kIV[1]),
               V::set1(kIV[2]),
               V::set1(kIV[3]),
               counter_lo,
               counter_hi,
               b + 1 == blocks ? last_block : whole_block,
               V::set1(block_flags)};
    round_lanes<V, 0>(v, m);
    round_lanes<V, 1>(v, m);
    round_lanes<V, 2>(v, m);
    round_lanes<V, 3>(v, m);
    round_lanes<V, 4>(v, m);
    round_lanes<V, 5>(v, m);
    round_lanes<V, 6>(v, m);
    for (int i = 0; i < 8; ++i) h[i] = V::xor_(v[i], v[i + 8]);
  }
  V::store_cvs(h, out);
}

}  // namespace blake3::internal
