// How a fuzz target reports a broken invariant (a round trip that differs, a parse that should
// have held): a crash, which the fuzzer records with its input.
#pragma once

#include <cstdlib>

namespace fuzz_fixture {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz_fixture
