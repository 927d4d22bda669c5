/*
 * Computes Sapling note commitments as a Pedersen hash of the note's bits plus a blinding multiple
 * of a randomness base. The hash cuts the bits into segments, each with its own generator, and
 * encode_segment turns every 3 bits into a signed multiple of it. Generators come from
 * find_group_hash; those a note commitment needs are computed once and shared, and others are
 * derived on each call.
 */
#include "sapling/note_commitment.h"

#include <array>
#include <vector>

#include "base/result.h"

namespace sapling {
namespace {

constexpr Personalization kPedersenDomain = {'Z', 'c', 'a', 's', 'h', '_', 'P', 'H'};
// Chunks of 3 bits per segment: the largest c with 4·(2^(4c) − 1)/15 ≤ (r − 1)/2.
constexpr size_t kChunksPerSegment = 63;
// 189 bits. A note commitment hashes 6 + 64 + 256 + 256 = 582 bits, which is three full segments
// and 15 bits of a fourth, hence the four cached generators.
constexpr size_t kSegmentBits = 3 * kChunksPerSegment;

Point fixed_generator(const Personalization& domain, std::span<const uint8_t> message) {
  const auto point = find_group_hash(domain, message);
  // The curve's constant generators all exist; a miss means a broken hash or curve.
  if (!point) base::fatal("sapling: a fixed generator has no group hash");
  return *point;
}

Point segment_generator(const Personalization& domain, uint32_t index) {
  const std::array<uint8_t, 4> message = {uint8_t(index), uint8_t(index >> 8),
                                          uint8_t(index >> 16), uint8_t(index >> 24)};
  return fixed_generator(domain, message);
}

// The generators of the note commitment: four segments and the randomness base.
struct CommitmentBases {
  std::array<Point, 4> segments;
  Point randomness;
};

const CommitmentBases& commitment_bases() {
  // Built on first use; initialisation of a local static is thread-safe, and the bases are
  // read-only afterwards.
  static const CommitmentBases bases = [] {
    CommitmentBases b;
    for (uint32_t i = 0; i < b.segments.size(); ++i)
      b.segments[i] = segment_generator(kPedersenDomain, i);
    const std::array<uint8_t, 1> r = {'r'};
    b.randomness = fixed_generator(kPedersenDomain, r);
    return b;
  }();
  return bases;
}

Point generator_for(const Personalization& domain, uint32_t index) {
  if (domain == kPedersenDomain && index < commitment_bases().segments.size())
    return commitment_bases().segments[index];
  return segment_generator(domain, index);
}

// Σ enc(m_j)·2^(4(j−1)) times the generator, one chunk at a time over a running base.
Point encode_segment(std::span<const uint8_t> bits, Point base) {
  Point sum;
  for (size_t j = 0; j < bits.size(); j += 3) {
    // Reads whole triples, so the length must be a multiple of 3; the caller pads for that.
    const int s0 = bits[j], s1 = bits[j + 1], s2 = bits[j + 2];
    const Point twice = base.doubled();
    const std::array<Point, 4> multiples = {base, twice, twice + base, twice.doubled()};
    // The digit is (1 + s0 + 2·s1), negated when s2 is set, so it is never zero. Bits 1, 0, 1
    // select index 1, which is 2·base, and give −2·base.
    const Point& magnitude = multiples[size_t(s0 + 2 * s1)];
    sum = sum + (s2 ? -magnitude : magnitude);
    // Moves to the next chunk's weight: 2·base doubled three times is 16·base.
    base = twice.doubled().doubled().doubled();
  }
  return sum;
}

}  // namespace

Point pedersen_hash_to_point(const Personalization& domain, std::span<const uint8_t> bits) {
  std::vector<uint8_t> padded(bits.begin(), bits.end());
  // Rounds up to whole chunks with zero bits: 4 bits become 6, and 582 stay 582. Empty input stays
  // empty and hashes to the identity.
  padded.resize((padded.size() + 2) / 3 * 3, 0);
  Point result;
  for (size_t start = 0, index = 0; start < padded.size(); start += kSegmentBits, ++index) {
    const size_t length = std::min(kSegmentBits, padded.size() - start);
    result = result + encode_segment(std::span(padded).subspan(start, length),
                                     generator_for(domain, uint32_t(index)));
  }
  return result;
}

Point note_commitment(const Fr& rcm, const Point& g_d, const Point& pk_d, uint64_t value) {
  // The six one bits are the prefix that keeps note commitments apart from Merkle tree hashes,
  // whose prefix is the layer number. Value and point bytes follow, lowest bit first.
  std::vector<uint8_t> bits(6, 1);
  for (int i = 0; i < 64; ++i) bits.push_back((value >> i) & 1);
  for (const auto& point : {g_d, pk_d})
    for (uint8_t byte : point.to_bytes())
      for (int i = 0; i < 8; ++i) bits.push_back((byte >> i) & 1);
  return pedersen_hash_to_point(kPedersenDomain, bits) + commitment_bases().randomness.mul(rcm);
}

}  // namespace sapling
