// The compression function in plain C++ (paper section 2.2), one block at a time.
#include "internal.h"
#include "words.h"

namespace blake3::internal {
namespace {

// Valid for n from 1 to 31 only, since shifting a 32-bit word by 32 is undefined; g passes 16, 12,
// 8 and 7.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The first four calls mix the columns of the 4x4 state and the last four its diagonals. Calls
// within a group touch separate words, but the second group needs the results of the first.
inline void round(uint32_t* v, const uint32_t* m, const uint8_t* s) {
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

}  // namespace

void compress(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
              uint64_t counter, uint8_t flags, uint32_t out[16]) {
  uint32_t m[16];
  // Reads all 64 bytes whatever block_len says, so the caller must pad a short block; the length
  // enters only through v[14].
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  uint32_t v[16] = {cv[0],
                    cv[1],
                    cv[2],
                    cv[3],
                    cv[4],
                    cv[5],
                    cv[6],
                    cv[7],
                    kIV[0],
                    kIV[1],
                    kIV[2],
                    kIV[3],
                    static_cast<uint32_t>(counter),
                    static_cast<uint32_t>(counter >> 32),
                    block_len,
                    flags};
  round(v, m, kSchedule.word[0]);
  round(v, m, kSchedule.word[1]);
  round(v, m, kSchedule.word[2]);
  round(v, m, kSchedule.word[3]);
  round(v, m, kSchedule.word[4]);
  round(v, m, kSchedule.word[5]);
  round(v, m, kSchedule.word[6]);
  for (int i = 0; i < 8; ++i) {
    // Writing out[i] comes before the read of cv[i] below, so out must not overlap cv. hash_many
    // therefore passes a separate array and copies back the first eight words.
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ cv[i];
  }
}

}  // namespace blake3::internal
