// Legacy Keccak against pycryptodome's (tables from kawpow_oracle.py), across the rate
// boundaries of both digest sizes, and keccak-f800 against ProgPoW's published initial pass.
#include "ethash/keccak.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/encoding.h"
#include "vectors.h"

namespace {

using namespace ethash_vectors;

TEST(Keccak, MatchesLegacyKeccakAcrossRateBoundaries) {
  for (const auto& v : kKeccak) {
    SCOPED_TRACE(v.length);
    base::Bytes input(static_cast<size_t>(v.length));
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(base::to_hex(ethash::keccak256(input)), v.keccak256);
    EXPECT_EQ(base::to_hex(ethash::keccak512(input)), v.keccak512);
    if (v.length == 64) {
      uint32_t words[16], out[16];
      std::memcpy(words, input.data(), 64);
      ethash::keccak512_64(words, out);
      EXPECT_EQ(base::to_hex({reinterpret_cast<const uint8_t*>(out), 64}), v.keccak512);
    }
  }
}

// ProgPoW 0.9.4's published "hash init" values: keccak-f800 over the header words and the
// nonce (low word first) with the rest of the state zero.
TEST(Keccak, F800MatchesProgPowInitialPass) {
  struct Case {
    uint64_t nonce;
    const char* hash_init;
  };
  const Case cases[] = {
      {0x123456789abcdef0, "ee304846ddd0a47b98179e96b60ec5ceeae2727834367e593de780e3e6d1892f"},
      {0x0000000000000001, "c69d81127f23e360ee0e7ca302fdc1f9e25a772a3728ec48be074a3d398e7677"},
  };
  const auto header =
      MUST(base::from_hex("ffeeddccbbaa9988776655443322110000112233445566778899aabbccddeeff"));
  for (const auto& c : cases) {
    uint32_t state[25] = {};
    std::memcpy(state, header.data(), 32);
    state[8] = static_cast<uint32_t>(c.nonce);
    state[9] = static_cast<uint32_t>(c.nonce >> 32);
    ethash::keccak_f800(state);
    EXPECT_EQ(base::to_hex({reinterpret_cast<const uint8_t*>(state), 32}), c.hash_init);
  }
}

}  // namespace
