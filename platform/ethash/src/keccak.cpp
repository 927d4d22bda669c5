#include "ethash/keccak.h"

#include <bit>
#include <cstring>

namespace ethash {
namespace {

static_assert(std::endian::native == std::endian::little,
              "lanes are loaded with memcpy, which reads them little-endian only here");

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Lane i = x + 5y moves to lane kPi[i] = y + 5((2x + 3y) mod 5), rotated left by kRho[i].
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
constexpr int kPi[25] = {0,  10, 20, 5,  15, 16, 1,  11, 21, 6,  7,  17, 2,
                         12, 22, 23, 8,  18, 3,  13, 14, 24, 9,  19, 4};

// One definition for both lane widths; the rotation offsets are taken modulo the width, and
// the round constants are truncated to it (keccak-f[800] runs rounds 0 to 21).
template <class Lane, int Rounds>
void permute(Lane* st) {
  constexpr int kBits = sizeof(Lane) * 8;
  Lane a[25];
  std::memcpy(a, st, sizeof a);
  for (int round = 0; round < Rounds; ++round) {
    Lane c[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const Lane d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) b[kPi[i]] = std::rotl(a[i], kRho[i] % kBits);
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    a[0] ^= static_cast<Lane>(kRoundConstants[round]);
  }
  std::memcpy(st, a, sizeof a);
}

// The sponge with one squeeze, enough for digests shorter than the rate.
template <size_t DigestBytes>
std::array<uint8_t, DigestBytes> sponge(base::ByteView input) {
  constexpr size_t kRate = 200 - 2 * DigestBytes;
  uint64_t st[25] = {};
  uint8_t block[kRate];
  auto absorb = [&] {
    for (size_t i = 0; i < kRate / 8; ++i) {
      uint64_t lane;
      std::memcpy(&lane, block + 8 * i, 8);
      st[i] ^= lane;
    }
    permute<uint64_t, 24>(st);
  };
  size_t at = 0;
  for (; input.size() - at >= kRate; at += kRate) {
    std::memcpy(block, input.data() + at, kRate);
    absorb();
  }
  const size_t rest = input.size() - at;
  std::memset(block, 0, kRate);
  if (rest) std::memcpy(block, input.data() + at, rest);
  block[rest] ^= 0x01;
  block[kRate - 1] ^= 0x80;
  absorb();
  std::array<uint8_t, DigestBytes> out;
  std::memcpy(out.data(), st, DigestBytes);
  return out;
}

}  // namespace

void keccak_f1600(uint64_t state[25]) { permute<uint64_t, 24>(state); }
void keccak_f800(uint32_t state[25]) { permute<uint32_t, 22>(state); }

Hash256 keccak256(base::ByteView input) { return sponge<32>(input); }
Hash512 keccak512(base::ByteView input) { return sponge<64>(input); }

void keccak512_64(const uint32_t in[16], uint32_t out[16]) {
  // 64 bytes fit in one block of the 72-byte rate; both padding bits fall in lane 8.
  uint64_t st[25] = {};
  std::memcpy(st, in, 64);
  st[8] = 0x8000000000000001;
  permute<uint64_t, 24>(st);
  std::memcpy(out, st, 64);
}

}  // namespace ethash
