/*
 * Computes unkeyed BLAKE2s with a 32-byte digest and an 8-byte personalisation, over a message
 * already held whole in memory. blake2s_256 folds the parameter block into the initial state and
 * feeds compress one 64-byte block at a time with a running byte count. compress updates the eight
 * state words in place, and those words, written out little-endian, are the digest. No state
 * outlives a call.
 */
#include "sapling/blake2s.h"

#include <cstring>

namespace sapling {
namespace {

constexpr std::array<uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// One row per round: each is a permutation of 0 to 15, so a round uses every message word exactly
// once.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// `counter` is the number of message bytes up to and including this block, without padding, so
// zero-padded messages of different lengths hash differently. `last` inverts v[14], which sets the
// final block apart from an inner one.
void compress(std::array<uint32_t, 8>& h, const uint8_t* block, uint64_t counter, bool last) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  uint32_t v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i], v[i + 8] = kIv[i];
  v[12] ^= uint32_t(counter);
  v[13] ^= uint32_t(counter >> 32);
  if (last) v[14] = ~v[14];
  auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

std::array<uint8_t, 32> blake2s_256(std::span<const uint8_t, 8> personalization,
                                    std::span<const uint8_t> data) {
  std::array<uint32_t, 8> h = kIv;
  // Parameter block: digest length 32, no key, fanout 1, depth 1; personalisation last.
  h[0] ^= 0x01010000u | 32u;
  h[6] ^= load32(personalization.data());
  h[7] ^= load32(personalization.data() + 4);

  uint64_t counter = 0;
  // Every block but the last (which may be full, or empty for empty input).
  while (data.size() > 64) {
    // The count is raised before compressing because it includes the current block. A 65-byte
    // message gives one inner block with counter 64 and a final one with counter 65; a 64-byte
    // message skips the loop and is all final block.
    counter += 64;
    compress(h, data.data(), counter, false);
    data = data.subspan(64);
  }
  // The zero fill is the padding of a short final block. The copy is skipped for empty input,
  // where data() may be null.
  uint8_t last[64] = {};
  if (!data.empty()) std::memcpy(last, data.data(), data.size());
  counter += data.size();
  compress(h, last, counter, true);

  std::array<uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(h[i] >> (8 * k));
  return out;
}

}  // namespace sapling
