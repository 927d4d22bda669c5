/*
 * Implements arithmetic modulo the two primes kFqModulus and kFrModulus on four 64-bit limbs,
 * least significant first, held in Montgomery form. Values enter through a Montgomery product with
 * r2 and leave in to_bytes through a product with plain 1. Arithmetic results are brought below
 * the modulus before they are stored, which is what lets operator== and is_zero work on raw limbs.
 * pow is the base for invert and for sqrt, which exists for Fq only and whose loop counts, unlike
 * those of the other operations, depend on the value.
 */
#include "sapling/field.h"

namespace sapling {
namespace {

using Limbs = std::array<uint64_t, 4>;
using u128 = unsigned __int128;

// a − b with the borrow out (1 when b > a).
uint64_t sub_borrow(Limbs& out, const Limbs& a, const Limbs& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < 4; ++i) {
    const u128 diff = u128(a[i]) - b[i] - borrow;
    out[i] = uint64_t(diff);
    // A negative difference wraps in 128 bits and leaves the upper half all ones, so its lowest
    // bit is the borrow. For 0 − 1 the limb becomes 2^64 − 1 and the borrow 1.
    borrow = uint64_t(diff >> 64) & 1;
  }
  return borrow;
}

uint64_t add_carry(Limbs& out, const Limbs& a, const Limbs& b) {
  uint64_t carry = 0;
  for (size_t i = 0; i < 4; ++i) {
    const u128 sum = u128(a[i]) + b[i] + carry;
    out[i] = uint64_t(sum);
    carry = uint64_t(sum >> 64);
  }
  return carry;
}

// `value` − modulus when that does not borrow (given value < 2 × modulus and a carry word).
Limbs reduce_once(const Limbs& value, uint64_t carry, const Limbs& modulus) {
  Limbs reduced;
  const uint64_t borrow = sub_borrow(reduced, value, modulus);
  // Keep `value` only when it was below the modulus: a borrow not paid by the carry.
  const uint64_t keep = 0 - (borrow & ~carry & 1);
  Limbs out;
  for (size_t i = 0; i < 4; ++i) out[i] = (value[i] & keep) | (reduced[i] & ~keep);
  return out;
}

// Montgomery product a·b·2^−256 mod m (CIOS), for a < 2^256 and b < m.
Limbs mont_mul(const Limbs& a, const Limbs& b, const Modulus& m) {
  uint64_t t[6] = {};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < 4; ++j) {
      const u128 product = u128(a[j]) * b[i] + t[j] + carry;
      t[j] = uint64_t(product);
      carry = uint64_t(product >> 64);
    }
    u128 sum = u128(t[4]) + carry;
    t[4] = uint64_t(sum);
    t[5] = uint64_t(sum >> 64);

    // k makes t + k·m divisible by 2^64, which relies on minus_inverse being −m^−1 mod 2^64. The
    // lowest word then becomes zero, so just its carry is kept, and storing word j at j − 1 below
    // performs the division. Four rounds divide by 2^256.
    const uint64_t k = t[0] * m.minus_inverse;
    u128 product = u128(k) * m.value[0] + t[0];
    carry = uint64_t(product >> 64);
    for (size_t j = 1; j < 4; ++j) {
      product = u128(k) * m.value[j] + t[j] + carry;
      t[j - 1] = uint64_t(product);
      carry = uint64_t(product >> 64);
    }
    sum = u128(t[4]) + carry;
    t[3] = uint64_t(sum);
    t[4] = t[5] + uint64_t(sum >> 64);
  }
  // With a < 2^256 and b < m the result is below 2m, so one conditional subtraction is enough;
  // t[4] is the carry word above the four limbs.
  return reduce_once({t[0], t[1], t[2], t[3]}, t[4], m.value);
}

Limbs limbs_of(std::span<const uint8_t, 32> bytes) {
  Limbs out{};
  // Little-endian: byte 9, for example, lands in limb 1 at shift 8.
  for (size_t i = 0; i < 32; ++i) out[i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
  return out;
}

}  // namespace

template <const Modulus& M>
Field<M> Field<M>::one() {
  return from_u64(1);
}

template <const Modulus& M>
Field<M> Field<M>::from_u64(uint64_t value) {
  return Field(mont_mul({value, 0, 0, 0}, M.r2, M));
}

template <const Modulus& M>
std::optional<Field<M>> Field<M>::from_canonical(std::span<const uint8_t, 32> bytes) {
  const Limbs value = limbs_of(bytes);
  Limbs ignored;
  // No borrow means the value is at or above the modulus. Refusing it gives each element a single
  // accepted encoding: the modulus itself is rejected, not read as zero.
  if (!sub_borrow(ignored, value, M.value)) return std::nullopt;
  return Field(mont_mul(value, M.r2, M));
}

// Accepts any 32 bytes: mont_mul needs just one operand below the modulus, and r2 is that operand.
template <const Modulus& M>
Field<M> Field<M>::from_bytes_reduced(std::span<const uint8_t, 32> bytes) {
  // x·2^512·2^−256 = x·2^256 mod m: the Montgomery form of x mod m.
  return Field(mont_mul(limbs_of(bytes), M.r2, M));
}

// Reads 512 bits as low + high·2^256. Reducing so many more bits than the modulus has keeps the
// bias of a reduced hash output negligible.
template <const Modulus& M>
Field<M> Field<M>::from_bytes_wide(std::span<const uint8_t, 64> bytes) {
  const Field low = from_bytes_reduced(bytes.template first<32>());
  const Field high = from_bytes_reduced(bytes.template last<32>());
  // The Montgomery form of 2^256 mod m is 2^512 mod m.
  const Field two_256(M.r2);
  return low + high * two_256;
}

template <const Modulus& M>
Bytes32 Field<M>::to_bytes() const {
  // A product with plain 1 strips the factor 2^256, and the result is fully reduced, so the
  // encoding is the one from_canonical accepts.
  const Limbs plain = mont_mul(limbs_, {1, 0, 0, 0}, M);
  Bytes32 out{};
  for (size_t i = 0; i < 32; ++i) out[i] = uint8_t(plain[i / 8] >> (8 * (i % 8)));
  return out;
}

template <const Modulus& M>
bool Field<M>::is_zero() const {
  return (limbs_[0] | limbs_[1] | limbs_[2] | limbs_[3]) == 0;
}

template <const Modulus& M>
Field<M> Field<M>::operator+(const Field& other) const {
  Limbs sum;
  const uint64_t carry = add_carry(sum, limbs_, other.limbs_);
  return Field(reduce_once(sum, carry, M.value));
}

template <const Modulus& M>
Field<M> Field<M>::operator-(const Field& other) const {
  Limbs diff;
  // After a borrow the difference is too large by 2^256, and adding the modulus corrects it once
  // the top carry is dropped. 3 − 5 wraps to 2^256 − 2 and ends as m − 2.
  const uint64_t borrow = sub_borrow(diff, limbs_, other.limbs_);
  Limbs mask_modulus;
  for (size_t i = 0; i < 4; ++i) mask_modulus[i] = M.value[i] & (0 - borrow);
  Limbs out;
  add_carry(out, diff, mask_modulus);
  return Field(out);
}

template <const Modulus& M>
Field<M> Field<M>::operator*(const Field& other) const {
  return Field(mont_mul(limbs_, other.limbs_, M));
}

// Square-and-multiply from the top bit. It runs all 256 steps and computes the product for either
// bit value, leaving the choice to select. Exponent 5, binary 101, goes from 1 to x, x² and then
// x⁵.
template <const Modulus& M>
Field<M> Field<M>::pow(const std::array<uint64_t, 4>& exponent) const {
  Field result = one();
  for (int bit = 255; bit >= 0; --bit) {
    result = result.square();
    const Field product = result * *this;
    result = select(result, product, (exponent[bit / 64] >> (bit % 64)) & 1);
  }
  return result;
}

// Fermat inversion, a^(m−2), which needs a prime modulus. Zero has no inverse and yields zero
// here, with no error.
template <const Modulus& M>
Field<M> Field<M>::invert() const {
  Limbs exponent;
  sub_borrow(exponent, M.value, {2, 0, 0, 0});
  return pow(exponent);
}

template <const Modulus& M>
Field<M> Field<M>::select(const Field& a, const Field& b, bool choose_b) {
  const uint64_t mask = 0 - uint64_t(choose_b);
  Limbs out;
  for (size_t i = 0; i < 4; ++i) out[i] = (a.limbs_[i] & ~mask) | (b.limbs_[i] & mask);
  return Field(out);
}

template <const Modulus& M>
bool Field<M>::operator==(const Field& other) const {
  uint64_t diff = 0;
  for (size_t i = 0; i < 4; ++i) diff |= limbs_[i] ^ other.limbs_[i];
  return diff == 0;
}

template class Field<kFqModulus>;
template class Field<kFrModulus>;

std::optional<Fq> sqrt(const Fq& value) {
  // Tonelli–Shanks: q − 1 = 2^32 · t with t odd; 7 generates the multiplicative group.
  constexpr int kTwoAdicity = 32;
  constexpr std::array<uint64_t, 4> kT = {0xfffe5bfeffffffffULL, 0x09a1d80553bda402ULL,
                                           0x299d7d483339d808ULL, 0x0000000073eda753ULL};
  constexpr std::array<uint64_t, 4> kTMinusOneHalf = {
      0x7fff2dff7fffffffULL, 0x04d0ec02a9ded201ULL, 0x94cebea4199cec04ULL, 0x0000000039f6d3a9ULL};
  // Zero must leave early: b would be 0, never reach one by squaring, and be reported as a
  // non-square.
  if (value.is_zero()) return value;
  Fq c = Fq::from_u64(7).pow(kT);
  Fq x = value.pow(kTMinusOneHalf);  // value^((t−1)/2)
  Fq root = x * value;               // value^((t+1)/2)
  Fq b = root * x;                   // value^t
  int m = kTwoAdicity;
  // Each pass keeps root² = value·b, so root is the answer once b is one. The inner loop finds the
  // least i with b^(2^i) = 1; for a square i stays below m, and m shrinks to i every pass, which
  // bounds the loop. For a non-square, b has order 2^32 and the count reaches m in the first pass.
  while (!(b == Fq::one())) {
    int i = 0;
    Fq power = b;
    while (!(power == Fq::one())) {
      power = power.square();
      if (++i == m) return std::nullopt;  // not a square
    }
    Fq factor = c;
    for (int k = 0; k < m - i - 1; ++k) factor = factor.square();
    m = i;
    c = factor.square();
    b = b * c;
    root = root * factor;
  }
  return root;
}

}  // namespace sapling
