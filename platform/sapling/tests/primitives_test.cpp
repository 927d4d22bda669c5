/*
 * Checks the Sapling primitives in the order they build on each other: the personalised hash, the
 * two fields, the group hash, point encoding, and last the addresses and note commitments that use
 * them all. Expected results are hex of the exact output bytes, so a change in byte order fails as
 * surely as a change in arithmetic. Small helpers turn the table text into typed arguments. The
 * tests share only constant data and may run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "sapling/blake2s.h"
#include "sapling/field.h"
#include "sapling/group_hash.h"
#include "sapling/jubjub.h"
#include "sapling/note_commitment.h"

namespace sapling {
namespace {

// N counts bytes, so the text must hold exactly 2N hex digits: fixed<11> takes 22. MUST unwraps
// the result because a malformed literal would be a mistake in the test, not an outcome under
// test.
template <size_t N>
std::array<uint8_t, N> fixed(std::string_view hex) {
  return MUST(base::from_hex_fixed<N>(hex));
}

// Copies the characters to the front of a zeroed array, so a shorter text ends in zero bytes. The
// copy has no bound of its own: the text must fit in a Personalization.
Personalization personal(std::string_view text) {
  Personalization out{};
  std::copy(text.begin(), text.end(), out.begin());
  return out;
}

TEST(SaplingBlake2s, PersonalisedDigestsEqualHashlib) {
  // Python hashlib.blake2s(data, digest_size=32, person=...).
  const struct {
    // All data is hex, so "616263" is three bytes. The lengths are 0, 3, 64, 65 and 200 bytes,
    // chosen around the 64-byte BLAKE2s block: 64 fills one block that must still be treated as
    // the last, 65 spills a single byte into a second, and 200 is three blocks and 8 bytes.
    std::string_view person, data, digest;
  } cases[] = {
      {"Zcash_gd",
       "",
       "19a44667c93f295811b6acc2ec696197be17204c02be30b94c92aa2e0df789e3"},
      {"Zcash_PH",
     "616263",
       "08e45664fe334fb302d65e6072d9f343967a9670bf8ed31c1a44f89282a3bdbe"},
      {"12345678",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b"
     "2c2d2e2f303132333435363738393a3b3c3d3e3f",
       "35eb8ca362e4fab140b7fa72ba872e80d271a83d9cffc971b9e24779e7252f47"},
      {"Zcash_gd",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b"
     "2c2d2e2f303132333435363738393a3b3c3d3e3f40",
       "b2139e5a631a5397f43e5e2cb20ada03719993e587fba0fa1de7a44b2e319fee"},
      {"Zcash_gd",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b"
     "2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f5051525354555657"
     "58595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283"
     "8485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7",
       "c2c2dc9138311383bbe67910675268d39469e7288493bf2e0952b14df886461d"},
  };
  for (const auto& c : cases) {
    const auto data = MUST(base::from_hex(c.data));
    // The byte count is enough to identify a failing row, since no two rows have the same length.
    EXPECT_EQ(base::to_hex(blake2s_256(personal(c.person), data)), c.digest) << c.data.size();
  }
}

TEST(SaplingFields, CanonicalFormsAndReductions) {
  // Reductions of a 512-bit integer, from Python integers.
  const auto wide = fixed<64>(
      "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
      "909192939495969798999a9b9c9d9e9fa0a1a2a3");
  // The same 64 bytes go through both fields, so the two results differ only by the modulus.
  EXPECT_EQ(base::to_hex(Fr::from_bytes_wide(wide).to_bytes()),
            "c30b0bce429969ccb17cf9646e6fd001ed5c531d96fa047a777fa7401d1df30a");
  EXPECT_EQ(base::to_hex(Fq::from_bytes_wide(wide).to_bytes()),
            "a3d02bb9aa8a875d909d028a3888fd77c54d2e03ee62abe6e9aee512087c7e5a");
  // The moduli themselves are not canonical; one below is.
  auto r_bytes = fixed<32>("b72cf7d65e0e97d08210c8cc932068a6003b3401013b6706a9af3365eab47d0e");
  EXPECT_FALSE(Fr::from_canonical(r_bytes));
  // Byte 0 is the least significant: 0xb7 becomes 0xb6 with no borrow, which gives r - 1.
  r_bytes[0] -= 1;
  // Adding one to r - 1 wraps to zero, the value of a default-constructed Fr. This also proves
  // that the bytes were read as r - 1 and not merely accepted.
  EXPECT_EQ(MUST(Fr::from_canonical(r_bytes)) + Fr::one(), Fr());
  auto q_bytes = fixed<32>("01000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73");
  EXPECT_FALSE(Fq::from_canonical(q_bytes));

  const Fq seven = Fq::from_u64(7);
  EXPECT_EQ(seven * seven.invert(), Fq::one());
  // Zero has no inverse; invert() answers zero for it instead of failing, so a caller for whom
  // that matters has to test for zero first.
  EXPECT_EQ(Fq().invert(), Fq());
  const Fq nine = Fq::from_u64(9);
  const auto root = MUST(std::optional(sqrt(nine)));
  // Both 3 and q - 3 are roots of nine and either may be returned, so the check squares the root
  // instead of comparing it with 3.
  EXPECT_EQ(root.square(), nine);
  EXPECT_FALSE(sqrt(seven));  // 7 generates the multiplicative group: no square
  for (uint64_t x : {2ULL, 5ULL, 10ULL, 12345678901ULL}) {
    const Fq square = Fq::from_u64(x).square();
    const auto found = sqrt(square);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(found) << x;
    EXPECT_EQ(found->square(), square) << x;
  }
}

TEST(SaplingGroupHash, FixedGeneratorsEqualTheOfficialVectors) {
  // sapling_generators.json: the randomness base of note commitments (wprb) and the first four
  // Pedersen generators (pb0..pb3), all of personalisation "Zcash_PH".
  const std::array<uint8_t, 1> r = {'r'};
  EXPECT_EQ(base::to_hex(MUST(std::optional(find_group_hash(personal("Zcash_PH"), r))).to_bytes()),
            "ac776c796563fcd44cc49cfaea8bb796952c266e47779d94574c10ad01754b11");
  const std::string_view pedersen[] = {
      "ca3c2432d4abbf7732464ec08b2e47f95edc7e836b16c979571b52d3a2879ea8",
      "9118bf4e3cc50d7be8d3fa98ebbe3a1f25d901c0421189f733fe435b7f8c5d01",
      "57d493972c50ed8098b484177f2ab28b53e88c8e6ca400e09eee4ed200152eb6",
      "e97035a3ec4b7184856a1fa1a1af0351b747d9d8cb0a0791d8ca564b0ce47e2f",
  };
  for (uint32_t i = 0; i < 4; ++i) {
    // The index is hashed as four little-endian bytes: i = 2 gives 02 00 00 00. With i below 4 the
    // upper three bytes stay zero.
    const std::array<uint8_t, 4> index = {uint8_t(i), 0, 0, 0};
    const auto point = find_group_hash(personal("Zcash_PH"), index);
    ASSERT_TRUE(point) << i;
    EXPECT_EQ(base::to_hex(point->to_bytes()), pedersen[i]) << i;
  }
}

TEST(SaplingPoints, EncodingEdges) {
  // v = 1 with the sign bit set reads as the identity; v = q is refused; v = 2 is no point.
  auto one = fixed<32>("0100000000000000000000000000000000000000000000000000000000000080");
  // The top bit of byte 31 is the sign of u. At v = 1, u is zero and equals its own negation, so
  // the bit changes nothing.
  EXPECT_TRUE(MUST(std::optional(Point::from_bytes(one))).is_identity());
  // The identity is written with the sign bit clear, so the bytes accepted above do not come back
  // from to_bytes(). Decoded points should be compared as points, not by their input bytes.
  EXPECT_EQ(base::to_hex(Point().to_bytes()),
            "0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(Point::from_bytes(fixed<32>("01000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73")));
  EXPECT_FALSE(Point::from_bytes(fixed<32>(
      "0200000000000000000000000000000000000000000000000000000000000000")));
  // Any valid diversifier would do here; the scalar checks below need a point of prime order r
  // that is not the identity.
  const auto p = MUST(std::optional(diversify_hash(fixed<11>("f19d9b797e39f337445839"))));
  EXPECT_EQ(MUST(std::optional(Point::from_bytes(p.to_bytes()))), p);
  EXPECT_TRUE((p + -p).is_identity());
  EXPECT_EQ(p.doubled(), p + p);
  // [r]P is the identity in the prime-order subgroup; [r + 1]P is P.
  auto r_bytes = fixed<32>("b72cf7d65e0e97d08210c8cc932068a6003b3401013b6706a9af3365eab47d0e");
  // The scalar goes in as raw bytes because r is not a canonical Fr: from_canonical would refuse
  // it.
  EXPECT_TRUE(p.mul(r_bytes).is_identity());
  r_bytes[0] += 1;
  EXPECT_EQ(p.mul(r_bytes), p);
}

// sapling_key_components.json: pk_d = [ivk] DiversifyHash(d), and the note commitment of a
// note of value v and randomness r to that address.
struct KeyComponents {
  // Hex texts: d is 11 bytes, the others 32.
  std::string_view ivk, d, pk_d;
  uint64_t value;
  // cmu is the u-coordinate of the commitment alone, not an encoded point.
  std::string_view rcm, cmu;
};
const KeyComponents kKeyComponents[] = {
    {"b70b7cd0ed03cbdfd7ada9502ee245b13e569d54a5719d2daa0f5f1451479204",
     "f19d9b797e39f337445839", "db4cd2b0aac4f7eb8ca131f16567c445a9555126d3c29f14e3d776e841ae7415",
     0, "39176dac39ace4980ecc8d778e89860255ec3615060000000000000000000000",
     "cb3cf9153270d57eb914c6c2bcc01850c9fed44fce0806278f083ef2dd076439"},
    {"c518384466b26988b5109067418d192d9d6bd0d9232205d77418c240fc68a406",
     "aef180f6e34e354b888f81", "a6b13ea336ddb7a67bb09a0e68e9d3cfb39210831ea3a296ba09a922060fd38b",
     12227227834928555328ULL, "478ba0ee6e1a75b600036f26f18b7015ab556beddf8b960238869f89dd804e06",
     "b57893500bfb85df2e8b01ac452f89e10e266bcfa31c31b29a53ae72cad46950"},
    {"471c24a3dc8730e75036c0a95f3e2f7dd1be6fb93ad29592203def3041954505",
     "7599f0bf9b57cd2dc299b6", "66141739514b28f05def8a18eeee5eed4d44c6225c3c65d88dd9907708012f5a",
     6007711596147559040ULL, "147cf2b51b4c7c63cb77b99e8b783e5b5111db0a7ca04d6c014a1d7da83bae0a",
     "db85a70a98437f73167fc332d5b7b7408296661770b101b0aa87839f4e55f151"},
};

TEST(SaplingNoteCommitments, AddressesAndCommitmentsEqualTheOfficialVectors) {
  for (const auto& k : kKeyComponents) {
    // Adds the row's ivk to any failure message inside the loop.
    SCOPED_TRACE(k.ivk);
    const auto g_d = diversify_hash(fixed<11>(k.d));
    ASSERT_TRUE(g_d);
    const auto ivk = MUST(std::optional(Fr::from_canonical(fixed<32>(k.ivk))));
    // The commitment below takes this computed point, not the table's text, so a wrong pk_d makes
    // both comparisons fail.
    const Point pk_d = g_d->mul(ivk);
    EXPECT_EQ(base::to_hex(pk_d.to_bytes()), k.pk_d);
    const auto rcm = MUST(std::optional(Fr::from_canonical(fixed<32>(k.rcm))));
    EXPECT_EQ(base::to_hex(note_commitment(rcm, *g_d, pk_d, k.value).u_bytes()), k.cmu);
  }
}

}  // namespace
}  // namespace sapling
