/*
 * Implements points of the twisted Edwards curve −u² + v² = 1 + d·u²·v² in extended coordinates,
 * where u = x/z, v = y/z and t = x·y/z. Decoding yields points with z = 1, and the group
 * operations avoid inversion, leaving it to the encoders. Doubling and scalar multiplication are
 * built on the one addition formula.
 */
#include "sapling/jubjub.h"

namespace sapling {
namespace {

// d = −10240/10241.
const Fq& curve_d() {
  static const Fq d = -(Fq::from_u64(10240) * Fq::from_u64(10241).invert());
  return d;
}

}  // namespace

// The identity, affine (0, 1), from which mul starts.
Point::Point() : x_(), y_(Fq::one()), z_(Fq::one()), t_() {}

std::optional<Point> Point::from_bytes(std::span<const uint8_t, 32> bytes) {
  Bytes32 v_bytes;
  std::copy(bytes.begin(), bytes.end(), v_bytes.begin());
  // The top bit of the last byte carries the parity of u. It has to be cleared before v is parsed,
  // or v would be out of range.
  const bool u_odd = v_bytes[31] >> 7;
  v_bytes[31] &= 0x7f;
  const auto v = Fq::from_canonical(v_bytes);
  if (!v) return std::nullopt;
  const Fq v2 = v->square();
  // u² = (1 − v²) / (a − d·v²) with a = −1; the denominator is never zero.
  const auto u = sqrt((Fq::one() - v2) * (-Fq::one() - curve_d() * v2).invert());
  if (!u) return std::nullopt;
  // sqrt may return either root. The field's modulus is odd, so a nonzero root and its negative
  // differ in parity and the bit picks one.
  const Fq signed_u = u->is_odd() == u_odd ? *u : -*u;
  return Point(signed_u, *v, Fq::one(), signed_u * *v);
}

Bytes32 Point::to_bytes() const {
  const Fq z_inverse = z_.invert();
  Bytes32 out = (y_ * z_inverse).to_bytes();
  out[31] |= uint8_t((x_ * z_inverse).is_odd()) << 7;
  return out;
}

Bytes32 Point::u_bytes() const { return (x_ * z_.invert()).to_bytes(); }

Point Point::operator+(const Point& other) const {
  // add-2008-hwcd with a = −1: complete, since a is a square and d is not.
  const Fq a = x_ * other.x_;
  const Fq b = y_ * other.y_;
  const Fq c = curve_d() * t_ * other.t_;
  // This local d is the product of the z coordinates, not the curve constant, which has already
  // gone into c.
  const Fq d = z_ * other.z_;
  const Fq e = (x_ + y_) * (other.x_ + other.y_) - a - b;
  const Fq f = d - c;
  const Fq g = d + c;
  const Fq h = b + a;
  return Point(e * f, g * h, f * g, e * h);
}

// Needs no formula of its own, because the addition is complete and holds for equal inputs too.
Point Point::doubled() const { return *this + *this; }

Point Point::operator-() const { return Point(-x_, y_, z_, -t_); }

// Takes the scalar little-endian and handles all 256 bits alike: it doubles, adds, then selects
// whether the sum counts.
Point Point::mul(const Bytes32& scalar) const {
  Point result;
  for (int bit = 255; bit >= 0; --bit) {
    result = result.doubled();
    const Point sum = result + *this;
    result = select(result, sum, (scalar[bit / 8] >> (bit % 8)) & 1);
  }
  return result;
}

// Cross-multiplied, so the same point with different z compares equal without an inversion.
bool Point::operator==(const Point& other) const {
  return x_ * other.z_ == other.x_ * z_ && y_ * other.z_ == other.y_ * z_;
}

Point Point::select(const Point& a, const Point& b, bool choose_b) {
  return Point(Fq::select(a.x_, b.x_, choose_b), Fq::select(a.y_, b.y_, choose_b),
               Fq::select(a.z_, b.z_, choose_b), Fq::select(a.t_, b.t_, choose_b));
}

}  // namespace sapling
