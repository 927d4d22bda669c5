// Chooses the backend and spreads work over the kernels it allows.
#include <atomic>

#include "blake3/backend.h"
#include "internal.h"
#include "words.h"

namespace blake3 {
namespace {

// On a target other than x86-64 the default branch refuses every backend except Portable. The AVX
// cases call __builtin_cpu_init before asking for a feature, so the query also works if it runs
// before the program's constructors.
bool supported(Backend backend) {
  switch (backend) {
    case Backend::Portable:
      return true;
#if defined(__x86_64__)
    case Backend::Sse2:
      return true;  // part of x86-64
    case Backend::Avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case Backend::Avx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#else
    default:
      return false;
#endif
  }
  return false;
}

// Tried from widest to narrowest, so the first hit is the fastest; reversing the list would settle
// on SSE2 on every x86-64 machine.
Backend best() {
  for (Backend b : {Backend::Avx512, Backend::Avx2, Backend::Sse2})
    if (supported(b)) return b;
  return Backend::Portable;
}

// The static is initialised on the first call, so detection runs once, even when several threads
// arrive together.
std::atomic<Backend>& active() {
  static std::atomic<Backend> backend{best()};
  return backend;
}

}  // namespace

std::string_view name(Backend backend) {
  switch (backend) {
    case Backend::Portable:
      return "portable";
    case Backend::Sse2:
      return "sse2";
    case Backend::Avx2:
      return "avx2";
    case Backend::Avx512:
      return "avx512";
  }
  return "unknown";
}

std::vector<Backend> supported_backends() {
  std::vector<Backend> out;
  for (Backend b : {Backend::Portable, Backend::Sse2, Backend::Avx2, Backend::Avx512})
    if (supported(b)) out.push_back(b);
  return out;
}

// Relaxed order is enough because the value guards no other data.
Backend active_backend() { return active().load(std::memory_order_relaxed); }

// A refused backend leaves the current choice as it was; storing it would let hash_many jump into
// instructions the processor lacks.
bool use_backend(Backend backend) {
  if (!supported(backend)) return false;
  active().store(backend, std::memory_order_relaxed);
  return true;
}

namespace internal {

void hash_many(const uint8_t* input, size_t stride, size_t count, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out, uint8_t last_block_len) {
  [[maybe_unused]] const Backend level = active_backend();
#if defined(__x86_64__)
  struct Kernel {
    Backend needs;
    size_t lanes;
    LanesFn fn;
  };
  static constexpr Kernel kKernels[] = {{Backend::Avx512, 16, hash16_avx512},
                                        {Backend::Avx2, 8, hash8_avx2},
                                        {Backend::Sse2, 4, hash4_sse2}};
  for (const Kernel& k : kKernels) {
    // Relies on the Backend enumerators rising from Portable to Avx512. Narrower kernels take what
    // wider ones leave: with Avx512 active, 31 inputs go as 16, 8 and 4, and the last 3 reach the
    // scalar loop.
    if (level < k.needs) continue;
    for (; count >= k.lanes; count -= k.lanes) {
      k.fn(input, stride, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
           out, last_block_len);
      input += k.lanes * stride;
      out += k.lanes * 32;
      if (increment_counter) counter += k.lanes;
    }
  }
#endif
  for (; count > 0; --count) {
    uint32_t cv[8];
    for (int i = 0; i < 8; ++i) cv[i] = key[i];
    for (size_t b = 0; b < blocks; ++b) {
      uint8_t block_flags = flags;
      // With a single block both conditions hold, so that block carries the start and the end
      // flags together.
      if (b == 0) block_flags |= flags_start;
      if (b + 1 == blocks) block_flags |= flags_end;
      uint32_t words[16];
      compress(cv, input + b * kBlockLen, b + 1 == blocks ? last_block_len : kBlockLen, counter,
               block_flags, words);
      for (int i = 0; i < 8; ++i) cv[i] = words[i];
    }
    for (int i = 0; i < 8; ++i) store32(out + 4 * i, cv[i]);
    input += stride;
    out += 32;
    if (increment_counter) ++counter;
  }
}

}  // namespace internal
}  // namespace blake3
