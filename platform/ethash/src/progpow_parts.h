// The building blocks of ProgPoW, visible to this library's tests: FNV-1a, KISS99, the mix
// fill, the per-period program, and the merge and math operations.
#pragma once

#include <array>
#include <cstdint>

namespace progpow {

inline constexpr int kRegs = 32;
inline constexpr int kLanes = 16;
inline constexpr int kDagLoads = 4;
inline constexpr int kCntDag = 64;
inline constexpr int kCntCache = 11;
inline constexpr int kCntMath = 18;
inline constexpr uint32_t kFnvPrime = 0x01000193;
inline constexpr uint32_t kFnvOffsetBasis = 0x811c9dc5;

constexpr uint32_t fnv1a(uint32_t h, uint32_t d) { return (h ^ d) * kFnvPrime; }

struct Kiss99 {
  uint32_t z, w, jsr, jcong;
  uint32_t next();
};

using Mix = std::array<uint32_t, kRegs>;

Mix fill_mix(uint64_t seed, uint32_t lane);
uint32_t merge(uint32_t a, uint32_t b, uint32_t selector);
uint32_t math(uint32_t a, uint32_t b, uint32_t selector);

// The operations of one period's program, in the order every loop runs them: for i below
// max(cache, math), a cache access when i < 11 and a math step when i < 18, then the merges of
// the four dataset words. Every loop of every hash in the period runs the same program.
struct CacheStep {
  uint8_t src, dst;
  uint32_t selector;
};
struct MathStep {
  uint8_t src1, src2, dst;
  uint32_t selector, merge_selector;
};
struct Program {
  CacheStep cache[kCntCache];
  MathStep math[kCntMath];
  uint8_t dag_dst[kDagLoads];
  uint32_t dag_selector[kDagLoads];
};

// The Fisher-Yates shuffles of destinations and sources and the generator state after them.
struct ProgramInit {
  std::array<uint8_t, kRegs> dst, src;
  Kiss99 rng;
};
ProgramInit program_init(uint64_t prog_seed);
Program make_program(uint64_t prog_seed);

}  // namespace progpow
