#include "x25519_base.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace core_crypto::detail {
namespace {

// An element of GF(2^255 - 19) in five limbs of 51 bits, each allowed a few bits more between
// reductions.
using Field = std::array<uint64_t, 5>;
using Wide = unsigned __int128;

constexpr uint64_t kMask = (uint64_t(1) << 51) - 1;

uint64_t load64(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
  return word;
}

// Little-endian, the top bit (an Edwards point's sign of x) left out.
Field from_bytes(const uint8_t* bytes) {
  const uint64_t w0 = load64(bytes), w1 = load64(bytes + 8), w2 = load64(bytes + 16),
                 w3 = load64(bytes + 24);
  return {w0 & kMask, ((w0 >> 51) | (w1 << 13)) & kMask, ((w1 >> 38) | (w2 << 26)) & kMask,
          ((w2 >> 25) | (w3 << 39)) & kMask, (w3 >> 12) & kMask};
}

// One pass of carries, the top limb's folded back times 19.
Field carried(Field h) {
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kMask;
  }
  h[0] += 19 * (h[4] >> 51);
  h[4] &= kMask;
  return h;
}

Field mul(const Field& f, const Field& g) {
  const uint64_t g1 = 19 * g[1], g2 = 19 * g[2], g3 = 19 * g[3], g4 = 19 * g[4];
  Wide r0 =
      Wide(f[0]) * g[0] + Wide(f[1]) * g4 + Wide(f[2]) * g3 + Wide(f[3]) * g2 + Wide(f[4]) * g1;
  Wide r1 =
      Wide(f[0]) * g[1] + Wide(f[1]) * g[0] + Wide(f[2]) * g4 + Wide(f[3]) * g3 + Wide(f[4]) * g2;
  Wide r2 =
      Wide(f[0]) * g[2] + Wide(f[1]) * g[1] + Wide(f[2]) * g[0] + Wide(f[3]) * g4 + Wide(f[4]) * g3;
  Wide r3 = Wide(f[0]) * g[3] + Wide(f[1]) * g[2] + Wide(f[2]) * g[1] + Wide(f[3]) * g[0] +
            Wide(f[4]) * g4;
  Wide r4 = Wide(f[0]) * g[4] + Wide(f[1]) * g[3] + Wide(f[2]) * g[2] + Wide(f[3]) * g[1] +
            Wide(f[4]) * g[0];
  r1 += uint64_t(r0 >> 51);
  r2 += uint64_t(r1 >> 51);
  r3 += uint64_t(r2 >> 51);
  r4 += uint64_t(r3 >> 51);
  Field h = {uint64_t(r0) & kMask, uint64_t(r1) & kMask, uint64_t(r2) & kMask, uint64_t(r3) & kMask,
             uint64_t(r4) & kMask};
  h[0] += 19 * uint64_t(r4 >> 51);
  h[1] += h[0] >> 51;
  h[0] &= kMask;
  return h;
}

Field squared(Field f, int times) {
  for (int i = 0; i < times; ++i) f = mul(f, f);
  return f;
}

// f^(p - 2), the inverse of a non-zero f, along the addition chain of ref10.
Field inverse(const Field& z) {
  const Field z2 = squared(z, 1);
  const Field z9 = mul(squared(z2, 2), z);
  const Field z11 = mul(z9, z2);
  const Field z2_5 = mul(squared(z11, 1), z9);         // 2^5 - 1
  const Field z2_10 = mul(squared(z2_5, 5), z2_5);     // 2^10 - 1
  const Field z2_20 = mul(squared(z2_10, 10), z2_10);  // 2^20 - 1
  const Field z2_40 = mul(squared(z2_20, 20), z2_20);  // 2^40 - 1
  const Field z2_50 = mul(squared(z2_40, 10), z2_10);  // 2^50 - 1
  const Field z2_100 = mul(squared(z2_50, 50), z2_50);
  const Field z2_200 = mul(squared(z2_100, 100), z2_100);
  const Field z2_250 = mul(squared(z2_200, 50), z2_50);
  return mul(squared(z2_250, 5), z11);  // 2^255 - 21
}

// The canonical little-endian bytes, fully reduced below p.
void to_bytes(Field h, uint8_t* out) {
  h = carried(carried(h));
  // Now below 2^255 + a little; adding 19 and carrying shows whether it reached p.
  Field t = h;
  t[0] += 19;
  t = carried(t);
  t[0] += (uint64_t(1) << 51) - 19;
  for (int i = 1; i < 5; ++i) t[i] += (uint64_t(1) << 51) - 1;
  for (int i = 0; i < 4; ++i) {
    t[i + 1] += t[i] >> 51;
    t[i] &= kMask;
  }
  t[4] &= kMask;
  const uint64_t w[4] = {t[0] | (t[1] << 51), (t[1] >> 13) | (t[2] << 38),
                         (t[2] >> 26) | (t[3] << 25), (t[3] >> 39) | (t[4] << 12)};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 8; ++b) out[8 * i + b] = uint8_t(w[i] >> (8 * b));
}

}  // namespace

bool x25519_public_key(std::span<const uint8_t, 32> secret, std::span<uint8_t, 32> out) {
  // The scalar is clamped here exactly as X25519 clamps it; libsodium refuses a secret of 32
  // zero bytes all the same, which the ladder takes.
  std::array<uint8_t, 32> edwards;
  if (crypto_scalarmult_ed25519_base(edwards.data(), secret.data()) != 0)
    return crypto_scalarmult_base(out.data(), secret.data()) == 0;
  const Field y = from_bytes(edwards.data());
  const Field one = {1, 0, 0, 0, 0};
  // 1 - y as 1 + 2p - y, each limb kept positive.
  const Field denominator = {one[0] + 2 * (kMask - 18) - y[0], 2 * kMask - y[1], 2 * kMask - y[2],
                             2 * kMask - y[3], 2 * kMask - y[4]};
  const Field numerator = {y[0] + 1, y[1], y[2], y[3], y[4]};
  to_bytes(mul(numerator, inverse(carried(denominator))), out.data());
  return true;
}

}  // namespace core_crypto::detail
