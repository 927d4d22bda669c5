/*
 * Converts compact bits to 256-bit targets and back, compares hashes with targets, adds up work
 * and derives the next bits from a window of headers. Targets are held as big-endian bytes and
 * become limbs where they are multiplied or divided. Sums of work stop at the largest 128-bit
 * value instead of wrapping, so more headers never lower a total.
 */
#include "messenger_registration/targets.h"

#include <algorithm>

namespace messenger_registration::headerchain {
namespace {

// A 256-bit number as four 64-bit limbs, least significant first; arithmetic modulo 2^256.
struct Limbs {
  uint64_t w[4] = {};

  static Limbs from(const U256& be) {
    Limbs out;
    // Byte 31 is the lowest and goes to w[0] unshifted; byte 0 is the highest and goes to w[3],
    // shifted by 56.
    for (int i = 0; i < 32; ++i) out.w[(31 - i) / 8] |= uint64_t{be[i]} << (8 * ((31 - i) % 8));
    return out;
  }
  U256 to_bytes() const {
    U256 be;
    for (int i = 0; i < 32; ++i) be[i] = static_cast<uint8_t>(w[(31 - i) / 8] >> (8 * ((31 - i) % 8)));
    return be;
  }
  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool bit(int n) const { return (w[n / 64] >> (n % 64)) & 1; }
  friend auto operator<=>(const Limbs& a, const Limbs& b) {
    for (int i = 3; i > 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    return a.w[0] <=> b.w[0];
  }
  friend bool operator==(const Limbs&, const Limbs&) = default;
};

Limbs sub(const Limbs& a, const Limbs& b) {
  Limbs out;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    // A negative difference wraps in 128 bits and leaves the upper half non-zero, which is how the
    // borrow is seen.
    const u128 d = u128{a.w[i]} - b.w[i] - borrow;
    out.w[i] = static_cast<uint64_t>(d);
    borrow = (d >> 64) ? 1 : 0;
  }
  return out;
}

Limbs add_small(const Limbs& a, uint64_t b) {
  Limbs out = a;
  for (int i = 0; i < 4 && b; ++i) {
    out.w[i] += b;
    // A limb that wrapped is smaller than what was added to it, so this finds the carry; the loop
    // ends once there is none.
    b = out.w[i] < b ? 1 : 0;
  }
  return out;
}

Limbs mul_small(const Limbs& a, uint64_t m) {
  Limbs out;
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    // The largest product plus the largest carry is below 2^128, so p cannot overflow; what leaves
    // the top limb is dropped.
    const u128 p = u128{a.w[i]} * m + carry;
    out.w[i] = static_cast<uint64_t>(p);
    carry = p >> 64;
  }
  return out;
}

Limbs div_small(const Limbs& a, uint64_t d) {
  Limbs out;
  u128 rest = 0;
  for (int i = 3; i >= 0; --i) {
    const u128 cur = (rest << 64) | a.w[i];
    // rest is below d, so cur / d fits in 64 bits.
    out.w[i] = static_cast<uint64_t>(cur / d);
    rest = cur % d;
  }
  return out;
}

// floor(n / d) by shift and subtract over 256 bits; d is not zero.
Limbs div(const Limbs& n, const Limbs& d) {
  Limbs q, r;
  for (int bit = 255; bit >= 0; --bit) {
    // A bit shifted out of r means the true remainder is at least 2^256 and so larger than d. It
    // must be noted before the shift; the subtraction modulo 2^256 then still gives the right
    // remainder.
    const bool overflow = r.w[3] >> 63;
    for (int i = 3; i > 0; --i) r.w[i] = (r.w[i] << 1) | (r.w[i - 1] >> 63);
    r.w[0] = (r.w[0] << 1) | (n.bit(bit) ? 1 : 0);
    if (overflow || r >= d) {
      r = sub(r, d);
      q.w[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  return q;
}

constexpr u128 kMaxWork = ~u128{0};

u128 saturating_add(u128 a, u128 b) { return a > kMaxWork - b ? kMaxWork : a + b; }

}  // namespace

// The top byte is the number's length in bytes and the low 23 bits are its leading digits. For
// 0x1d00ffff, e is 29 and the bytes 00 ff ff land at indexes 3, 4 and 5. Bytes that fall outside
// the array are dropped: with e = 2 the third would go to index 32.
U256 target_from_bits(uint32_t bits) {
  const int e = static_cast<int>(bits >> 24);
  const uint8_t mantissa[3] = {static_cast<uint8_t>((bits >> 16) & 0x7f),
                               static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  U256 target{};
  for (int k = 0; k < 3; ++k) {
    const int index = 32 - e + k;
    if (index >= 0 && index < 32) target[index] = mantissa[k];
  }
  return target;
}

uint32_t bits_from_target(const U256& target) {
  const auto first = std::find_if(target.begin(), target.end(), [](uint8_t b) { return b != 0; });
  if (first == target.end()) return 0;
  const int i = static_cast<int>(first - target.begin());
  uint32_t size = static_cast<uint32_t>(32 - i);
  uint32_t mantissa = 0;
  for (int k = 0; k < 3; ++k)  // the three bytes from the first non-zero one, zeros past the end
    mantissa = mantissa << 8 | (i + k < 32 ? target[i + k] : 0);
  // target_from_bits masks this bit off, so the mantissa moves down a byte and the size grows. A
  // target whose only non-zero byte is 0x80 at index 4 gives size 28 and 0x800000, and ends as
  // 0x1d008000.
  if (mantissa & 0x800000) {
    mantissa >>= 8;
    ++size;
  }
  return size << 24 | (mantissa & 0x7fffff);
}

bool meets_target(const Hash32& hash, uint32_t bits) {
  U256 as_big_endian;
  // The hash is a little-endian number; once reversed, comparing the arrays byte by byte is the
  // same as comparing the numbers.
  std::reverse_copy(hash.begin(), hash.end(), as_big_endian.begin());
  return as_big_endian <= target_from_bits(bits);
}

u128 work_of_bits(uint32_t bits) {
  const Limbs target = Limbs::from(target_from_bits(bits));
  if (target.is_zero()) return 0;
  // 2^256 / (T + 1) without 257 bits: (2^256 - 1 - T) / (T + 1) + 1. T + 1 cannot wrap, as a
  // decoded target has at most three non-zero bytes.
  Limbs all_ones;
  std::fill(std::begin(all_ones.w), std::end(all_ones.w), ~uint64_t{0});
  const Limbs q = div(sub(all_ones, target), add_small(target, 1));
  // For a target of 1 the quotient is 2^255 - 1, which does not fit in 128 bits, so the work is
  // capped.
  if (q.w[2] | q.w[3]) return kMaxWork;
  return saturating_add((u128{q.w[1]} << 64) | q.w[0], 1);
}

u128 cumulative_work(std::span<const BlockHeader> headers) {
  u128 total = 0;
  for (const auto& h : headers) total = saturating_add(total, work_of_bits(h.bits));
  return total;
}

std::optional<uint32_t> next_work_required(std::span<const BlockHeader> window,
                                           uint32_t limit_bits) {
  if (window.size() != kLwmaWindow) return std::nullopt;
  for (size_t i = 1; i < window.size(); ++i)
    if (window[i].height != window[i - 1].height + 1u) return std::nullopt;
  if (window.back().height < kLwmaWindow - 1) return limit_bits;

  int64_t weighted = 0;
  U256 sum{};
  for (size_t i = 1; i < window.size(); ++i) {
    // Widened before subtracting, so a header with an earlier time than its parent gives a
    // negative solve time, clamped like a long one.
    const int64_t solve = std::clamp<int64_t>(
        int64_t{window[i].time} - int64_t{window[i - 1].time}, -kLwmaClamp, kLwmaClamp);
    // The weight grows with i, so recent solve times count for more.
    weighted += static_cast<int64_t>(i) * solve;
    sum = u256_add(sum, target_from_bits(window[i].bits));
  }
  const Limbs average = div_small(Limbs::from(sum), kLwmaWindow - 1);
  // A weighted sum below the floor is replaced by it, which limits how far the target can drop in
  // one step.
  const int64_t w = weighted >= kLwmaFloor + 1 ? weighted : kLwmaFloor;
  const Limbs next = div_small(mul_small(average, static_cast<uint64_t>(w)), kLwmaNormaliser);
  const Limbs limit = Limbs::from(target_from_bits(limit_bits));
  if (next.is_zero() || next > limit) return limit_bits;
  return bits_from_target(next.to_bytes());
}

U256 u256_add(const U256& a, const U256& b) {
  U256 sum;
  unsigned carry = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned s = unsigned{a[i]} + b[i] + carry;
    sum[i] = static_cast<uint8_t>(s);
    carry = s >> 8;
  }
  return sum;  // a carry out of byte 0 is dropped
}

}  // namespace messenger_registration::headerchain
