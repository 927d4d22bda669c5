#include "core_crypto/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "random_device.h"

namespace {

using core_crypto::random::generate_nonce;
using core_crypto::random::generate_random_bytes;

bool all_zero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(Random, FillsBuffersOfEveryLength) {
  // Lengths around getrandom's 256-byte and 32 MiB limits (older kernels return at most
  // 32 MiB - 1 bytes per call, so the largest buffer takes a second call there).
  for (size_t size : {1u, 31u, 256u, 257u, 4096u, (32u << 20) + 64}) {
    std::vector<uint8_t> buffer(size, 0);
    generate_random_bytes(buffer);
    // The chance that the last 16 bytes (or all of a short buffer) stay zero is negligible
    // except for the 1-byte buffer, where it is 1/256; draw that one until it is non-zero.
    if (size == 1) {
      for (int i = 0; i < 64 && buffer[0] == 0; ++i) generate_random_bytes(buffer);
      EXPECT_NE(buffer[0], 0);
      continue;
    }
    std::span<const uint8_t> tail(buffer.end() - std::min<size_t>(size, 16), buffer.end());
    EXPECT_FALSE(all_zero(tail)) << size;
  }
}

TEST(Random, EmptyBufferReturnsAtOnce) {
  // A null, empty span must not be handed to the kernel.
  generate_random_bytes(std::span<uint8_t>());
}

TEST(Random, NoncesAreFresh) {
  std::set<std::array<uint8_t, 24>> seen;
  for (int i = 0; i < 100; ++i) seen.insert(generate_nonce());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, DeviceFallbackFills) {
  std::array<uint8_t, 64> a{}, b{};
  core_crypto::random::detail::fill_from_device(a);
  core_crypto::random::detail::fill_from_device(b);
  EXPECT_FALSE(all_zero(a));
  EXPECT_NE(a, b);
}

}  // namespace
