// Points of the Jubjub curve (−u² + v² = 1 + d·u²·v² over Fq, order 8·r), in extended twisted
// Edwards coordinates with the complete addition law, and their 32-byte encoding (v with the
// parity of u in the top bit). Scalar multiplication takes the same steps for every scalar.
// Plain values; any thread.
#pragma once

#include <optional>
#include <span>

#include "sapling/field.h"

namespace sapling {

class Point {
 public:
  Point();  // the identity (0, 1)

  // abst_J: nothing when v is not below q or no u solves the equation. The encodings with
  // u = 0 and the sign bit set are read as their point.
  static std::optional<Point> from_bytes(std::span<const uint8_t, 32> bytes);
  // repr_J.
  Bytes32 to_bytes() const;
  // Extract_J: the u-coordinate, little-endian.
  Bytes32 u_bytes() const;

  Point operator+(const Point& other) const;
  Point doubled() const;
  Point operator-() const;
  Point mul_by_cofactor() const { return doubled().doubled().doubled(); }
  // [k]P for the little-endian integer k.
  Point mul(const Bytes32& scalar) const;
  Point mul(const Fr& scalar) const { return mul(scalar.to_bytes()); }

  bool is_identity() const { return *this == Point(); }
  bool operator==(const Point& other) const;

  static Point select(const Point& a, const Point& b, bool choose_b);

 private:
  Point(const Fq& x, const Fq& y, const Fq& z, const Fq& t) : x_(x), y_(y), z_(z), t_(t) {}
  Fq x_, y_, z_, t_;  // u = x/z, v = y/z, u·v = t/z
};

}  // namespace sapling
