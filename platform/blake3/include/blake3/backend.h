// Which implementation of the compression function BLAKE3 runs on. The fastest one that the
// processor supports is chosen at start-up; every backend gives the same output. Choosing one by
// hand is for tests and benchmarks only. Safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace blake3 {

// Ordered from slowest to fastest; each x86 backend also uses the narrower ones for leftovers.
enum class Backend {
  Portable,  // plain C++, one block at a time
  Sse2,      // 4 chunks at once (x86-64)
  Avx2,      // 8 chunks at once
  Avx512,    // 16 chunks at once (AVX-512F)
};

std::string_view name(Backend backend);
// The backends that this processor can run, slowest first; always includes Portable.
std::vector<Backend> supported_backends();
// The backend in use now.
Backend active_backend();
// Switches to `backend`; returns false, changing nothing, if the processor cannot run it.
bool use_backend(Backend backend);

}  // namespace blake3
