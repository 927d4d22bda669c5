// Prime fields of the Jubjub curve: Fq, the field of its coordinates (the scalar field of
// BLS12-381), and Fr, the field of its scalars (the order of its prime-order subgroup).
// Elements are kept in Montgomery form in four 64-bit limbs; addition, multiplication and
// selection do not branch on the values. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sapling {

struct Modulus {
  std::array<uint64_t, 4> value;  // little-endian limbs
  uint64_t minus_inverse;         // −value⁻¹ mod 2^64
  std::array<uint64_t, 4> r2;     // 2^512 mod value
};

inline constexpr Modulus kFqModulus = {
    {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL, 0x73eda753299d7d48ULL},
    0xfffffffeffffffffULL,
    {0xc999e990f3f29c6dULL, 0x2b6cedcb87925c23ULL, 0x05d314967254398fULL, 0x0748d9d99f59ff11ULL}};

inline constexpr Modulus kFrModulus = {
    {0xd0970e5ed6f72cb7ULL, 0xa6682093ccc81082ULL, 0x06673b0101343b00ULL, 0x0e7db4ea6533afa9ULL},
    0x1ba3a358ef788ef9ULL,
    {0x67719aa495e57731ULL, 0x51b0cef09ce3fc26ULL, 0x69dab7fac026e9a5ULL, 0x04f6547b8d127688ULL}};

using Bytes32 = std::array<uint8_t, 32>;

template <const Modulus& M>
class Field {
 public:
  Field() = default;  // zero

  static Field one();
  static Field from_u64(uint64_t value);
  // The little-endian integer when it is below the modulus; nothing otherwise.
  static std::optional<Field> from_canonical(std::span<const uint8_t, 32> bytes);
  // Any little-endian integer of 256 or 512 bits, reduced.
  static Field from_bytes_reduced(std::span<const uint8_t, 32> bytes);
  static Field from_bytes_wide(std::span<const uint8_t, 64> bytes);

  // The canonical little-endian integer.
  Bytes32 to_bytes() const;
  bool is_odd() const { return to_bytes()[0] & 1; }
  bool is_zero() const;

  Field operator+(const Field& other) const;
  Field operator-(const Field& other) const;
  Field operator*(const Field& other) const;
  Field operator-() const { return Field() - *this; }
  Field square() const { return *this * *this; }
  // The power by a little-endian exponent.
  Field pow(const std::array<uint64_t, 4>& exponent) const;
  // Zero for zero.
  Field invert() const;

  // `b` when `choose_b`, else `a`, without a branch.
  static Field select(const Field& a, const Field& b, bool choose_b);

  bool operator==(const Field& other) const;

 private:
  explicit Field(const std::array<uint64_t, 4>& limbs) : limbs_(limbs) {}
  std::array<uint64_t, 4> limbs_{};
};

using Fq = Field<kFqModulus>;
using Fr = Field<kFrModulus>;

extern template class Field<kFqModulus>;
extern template class Field<kFrModulus>;

// A square root, when one exists.
std::optional<Fq> sqrt(const Fq& value);

}  // namespace sapling
