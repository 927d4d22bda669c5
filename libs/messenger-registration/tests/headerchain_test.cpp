// Block headers, compact targets, work and the difficulty rule: the edge cases as tables, and
// work, compact forms and LWMA answers over random windows against make_headerchain_vectors.py,
// an independent model of the integer arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "headerchain_vectors.h"
#include "messenger_registration/block_header.h"
#include "messenger_registration/targets.h"

namespace {

using namespace messenger_registration::headerchain;
using Kind = HeaderWireError::Kind;

using namespace headerchain_vectors;

// Every byte of the three hashes differs from its neighbours, and the nonce has eight different
// bytes, so a shifted offset or a swapped byte order shows up in the wire form. The tables below
// also rely on the bits being POW_LIMIT_BITS.
BlockHeader sample_header() {
  BlockHeader h;
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_hash[i] = static_cast<uint8_t>(i);
    h.merkle_root[i] = static_cast<uint8_t>(0xa0 + i);
    h.mix_hash[i] = static_cast<uint8_t>(0x40 + i);
  }
  h.time = 1'765'000'000;
  h.bits = POW_LIMIT_BITS;
  h.aux32 = 7;
  h.height = 123'456;
  h.nonce = 0x0102030405060708;
  return h;
}

std::string sample_hex() {
  const auto wire = sample_header().to_wire();
  return base::to_hex(wire);
}

TEST(BlockHeader, WireAndHexRoundTripAtTheFixedOffsets) {
  const BlockHeader h = sample_header();
  const auto wire = h.to_wire();
  EXPECT_EQ(MUST(BlockHeader::from_wire(wire)), h);
  EXPECT_EQ(wire[72], 0xff);  // bits, little-endian at 72
  EXPECT_EQ(wire[75], 0x1d);
  EXPECT_EQ(wire[84], 0x08);  // nonce, little-endian at 84
  EXPECT_EQ(wire[92], 0x40);  // mix hash at 92
  std::string upper = sample_hex();
  // to_hex writes lower case, so the upper-case copy shows that the reader takes both.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(MUST(BlockHeader::from_wire_hex(upper)), h);
}

TEST(BlockHeader, DecodingFailures) {
  std::string zero_bits = sample_hex();
  // Two hex digits per byte put the bits field at character 144, eight digits long.
  zero_bits.replace(2 * 72, 8, "00000000");
  std::string bad_at_7 = sample_hex();
  bad_at_7[7] = 'g';
  std::string bad_second_of_pair = sample_hex();
  // Both digits of one pair are bad. The error must name character 8, the earlier one.
  bad_second_of_pair[8] = 'x';
  bad_second_of_pair[9] = 'y';
  struct Case {
    const char* name;
    std::string hex;
    HeaderWireError error;
  };
  // The index in an error counts hex characters, not bytes, while expected and got count bytes.
  // The order of checks matters too: "zz" with 247 zeros is 249 characters long and must report
  // the odd length, not the bad digit at 0.
  const Case cases[] = {
      {"zero bits", zero_bits, {.kind = Kind::ZeroBits}},
      {"odd length", std::string(249, '0'), {.kind = Kind::OddHexLength}},
      {"odd length before a bad digit", "zz" + std::string(247, '0'), {.kind = Kind::OddHexLength}},
      {"123 bytes", sample_hex().substr(0, 246), {.kind = Kind::WrongLength, .expected = 124, .got = 123}},
      {"empty", "", {.kind = Kind::WrongLength, .expected = 124, .got = 0}},
      {"125 bytes", sample_hex() + "00", {.kind = Kind::WrongLength, .expected = 124, .got = 125}},
      {"g at 7", bad_at_7, {.kind = Kind::BadHexCharacter, .index = 7}},
      {"first of a pair first", bad_second_of_pair, {.kind = Kind::BadHexCharacter, .index = 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = BlockHeader::from_wire_hex(c.hex);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  const auto wire = MUST(base::from_hex(zero_bits));
  // The byte reader must give the same errors as the hex reader. The first 80 bytes still hold
  // non-zero bits at 72, so only the length can be at fault.
  EXPECT_EQ(BlockHeader::from_wire(wire).error(), HeaderWireError{.kind = Kind::ZeroBits});
  EXPECT_EQ(BlockHeader::from_wire(base::ByteView(wire).first(80)).error(),
            (HeaderWireError{.kind = Kind::WrongLength, .expected = 124, .got = 80}));
}

TEST(BlockHeader, ParseHeadersHexStopsAtTheFirstBadText) {
  const std::vector<std::string> good = {sample_hex(), sample_hex()};
  EXPECT_EQ(MUST(parse_headers_hex(good)).size(), 2u);
  // Both the second and the third text have an odd length, so index 1 shows that reading stops at
  // the first failure. One bad text fails the whole batch.
  const std::vector<std::string> texts = {sample_hex(), "abc", std::string(3, 'q')};
  const auto result = parse_headers_hex(texts);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().index, 1u);
  EXPECT_EQ(result.error().error.kind, Kind::OddHexLength);
}

// The hash depends on aux32 but not on height, nonce or mix hash. Changing those three together
// and getting the same hash shows that none of them is covered.
TEST(BlockHeader, HeaderHashCoversThePrefixOnly) {
  const BlockHeader base_header = sample_header();
  const Hash32 base_hash = base_header.kawpow_header_hash();
  BlockHeader h = base_header;
  h.aux32 ^= 1;
  EXPECT_NE(h.kawpow_header_hash(), base_hash);
  h = base_header;
  h.height += 1;
  h.nonce += 1;
  h.mix_hash[0] ^= 1;
  EXPECT_EQ(h.kawpow_header_hash(), base_hash);
}

TEST(BlockHeader, HeaderHashesMatchTheModel) {
  for (const auto& v : kHeaders) {
    // Writing the header back must give the vector's own text, so the wire strings in the table
    // have to be lower case.
    const BlockHeader h = MUST(BlockHeader::from_wire_hex(v.wire));
    EXPECT_EQ(base::to_hex(h.kawpow_header_hash()), v.header_hash);
    EXPECT_EQ(base::to_hex(h.to_wire()), v.wire);
  }
}

U256 target_of_hex(const char* hex) { return MUST(base::from_hex_fixed<32>(hex)); }

TEST(CompactTarget, DecodingEdges) {
  struct Case {
    uint32_t bits;
    const char* target;  // big-endian
  };
  // The top byte is a size and the low 23 bits a mantissa, shifted left by 8 * (size - 3) bits, or
  // right when the size is below 3. So 0x02008000 is 0x8000 >> 8 = 0x80, and 0x01003456 shifts
  // away to 0. Bit 0x00800000 is ignored. Bits pushed past 256 are dropped: size 0x22 shifts by
  // 248 and leaves only 0x56, and size 0x23 shifts by 256 and leaves nothing.
  const Case cases[] = {
      {POW_LIMIT_BITS, "0000000fffff0000000000000000000000000000000000000000000000000000"},
      {POW_LIMIT_BITS | 0x00800000, "0000000fffff0000000000000000000000000000000000000000000000000000"},
      {0x01003456, "0000000000000000000000000000000000000000000000000000000000000000"},
      {0x02008000, "0000000000000000000000000000000000000000000000000000000000000080"},
      {0x22123456, "5600000000000000000000000000000000000000000000000000000000000000"},
      {0x21123456, "3456000000000000000000000000000000000000000000000000000000000000"},
      {0x23123456, "0000000000000000000000000000000000000000000000000000000000000000"},
      {0xff123456, "0000000000000000000000000000000000000000000000000000000000000000"},
      {0x1d000000, "0000000000000000000000000000000000000000000000000000000000000000"},
      {0x03123456, "0000000000000000000000000000000000000000000000000000000000123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(target_from_bits(c.bits), target_of_hex(c.target));
  }
  EXPECT_EQ(bits_from_target(U256{}), 0u);
}

TEST(CompactTarget, WorkAndReencodingMatchTheModel) {
  for (const auto& v : kWork) {
    SCOPED_TRACE(v.bits);
    // The 128-bit work is stored as two 64-bit halves, as there is no standard literal of that
    // width.
    const u128 expected = (u128{v.work_high} << 64) | v.work_low;
    EXPECT_TRUE(work_of_bits(v.bits) == expected);
    // Re-encoding need not give the input back: bits with 0x00800000 set decode to the same target
    // as without it, so the table keeps its own reencoded value.
    EXPECT_EQ(bits_from_target(target_from_bits(v.bits)), v.reencoded);
  }
  // Work is 2^256 / (target + 1), rounded down. For the target 0x0fffff << 208 that is about 2^48
  // / (2^20 - 1), which is 2^28 + 256 = 268,435,712.
  EXPECT_TRUE(work_of_bits(POW_LIMIT_BITS) == 268'435'712);
}

TEST(CompactTarget, MeetsTargetReadsTheHashLittleEndian) {
  // The limit 0x0fffff << 208 as a little-endian hash: bytes 26 to 28 are ff ff 0f.
  Hash32 at_limit{};
  at_limit[26] = 0xff;
  at_limit[27] = 0xff;
  at_limit[28] = 0x0f;
  Hash32 one_above = at_limit;
  one_above[0] = 1;
  Hash32 high_byte{};
  high_byte[29] = 1;
  Hash32 low_byte{};
  low_byte[0] = 0xff;  // tiny read little-endian, huge read big-endian
  struct Case {
    const char* name;
    Hash32 hash;
    uint32_t bits;
    bool meets;
  };
  // Equality counts as meeting the target, which is also why a zero hash meets a zero target. The
  // high byte case has the value 2^232, above the limit although its other bytes are zero.
  const Case cases[] = {
      {"equal to the target", at_limit, POW_LIMIT_BITS, true},
      {"one above", one_above, POW_LIMIT_BITS, false},
      {"above in a high byte", high_byte, POW_LIMIT_BITS, false},
      {"low byte only", low_byte, POW_LIMIT_BITS, true},
      {"zero hash, zero target", Hash32{}, 0x01003456, true},
      {"non-zero hash, zero target", low_byte, 0x01003456, false},
  };
  for (const auto& c : cases) EXPECT_EQ(meets_target(c.hash, c.bits), c.meets) << c.name;
}

TEST(CumulativeWork, SumsAndSaturates) {
  EXPECT_TRUE(cumulative_work({}) == 0);
  std::vector<BlockHeader> headers(3, sample_header());
  EXPECT_TRUE(cumulative_work(headers) == u128{3} * 268'435'712);
  headers[1].bits = 0x03123456;  // work 2^128 - 1 on its own
  // The sum must stay at the maximum. Wrapping would turn 2^128 - 1 plus two more headers of
  // 268,435,712 into 536,871,423, making a heavier chain look light.
  EXPECT_TRUE(cumulative_work(headers) == ~u128{0});
}

// 61 consecutive headers from `first_height`, times 60 s apart unless `times` says otherwise.
std::vector<BlockHeader> window(uint32_t first_height, uint32_t bits,
                                std::vector<int64_t> solve_times = {}) {
  // 61 headers have 60 gaps between them. Given solve times are kept from the front, and missing
  // ones become 60 s.
  solve_times.resize(60, 60);
  std::vector<BlockHeader> out(61, sample_header());
  uint32_t time = 1'765'000'000;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].height = first_height + static_cast<uint32_t>(i);
    out[i].bits = bits;
    // The sum is taken in 64 signed bits, so a negative solve time moves the clock back before the
    // value is narrowed again.
    if (i > 0) time = static_cast<uint32_t>(time + solve_times[i - 1]);
    out[i].time = time;
  }
  return out;
}

TEST(Lwma, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<BlockHeader> window;
    uint32_t limit;
    std::optional<uint32_t> expected;
  };
  auto short_window = window(100, POW_LIMIT_BITS);
  short_window.pop_back();
  auto gap = window(100, POW_LIMIT_BITS);
  // Header 30 now repeats the height of header 31 and skips one after header 29.
  gap[30].height += 1;
  // Solve times of 0 and of -5 give the same answer, a tenth of the limit: 0x0fffff is 1,048,575,
  // and a tenth, rounded down, is 104,857 = 0x019999. The young chain starts ten below 2^32, so
  // its heights wrap to 0 and end at 50. They still count as consecutive, and the limit comes back
  // with its 0x00800000 bit, not re-encoded. At 300 s each the target would grow past the limit,
  // so it is capped.
  const Case cases[] = {
      {"steady 60 s at the limit", window(100, POW_LIMIT_BITS), POW_LIMIT_BITS, POW_LIMIT_BITS},
      {"all solve times 0", window(100, POW_LIMIT_BITS, std::vector<int64_t>(60, 0)),
       POW_LIMIT_BITS, 0x1d019999},
      {"all solve times negative", window(100, POW_LIMIT_BITS, std::vector<int64_t>(60, -5)),
       POW_LIMIT_BITS, 0x1d019999},
      {"60 headers", short_window, POW_LIMIT_BITS, std::nullopt},
      {"height gap", gap, POW_LIMIT_BITS, std::nullopt},
      {"young chain keeps the limit as passed", window(0xfffffff6, 0x1c00ffff), 0x1d8fffff,
       0x1d8fffff},
      {"above the limit", window(100, POW_LIMIT_BITS, std::vector<int64_t>(60, 300)),
       POW_LIMIT_BITS, POW_LIMIT_BITS},
      {"zero target gives the limit", window(100, 0x01003456), POW_LIMIT_BITS, POW_LIMIT_BITS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_work_required(c.window, c.limit), c.expected);
  }
}

TEST(Lwma, SolveTimesAreClampedTo360) {
  struct Case {
    int64_t raw, clamped, unclamped_neighbour;
  };
  // The neighbour one second inside the bound must give another answer. Without it, a clamp at 300
  // would pass the equality check as well.
  const Case cases[] = {{10'000, 360, 359}, {-10'000, -360, -359}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // The first, a middle and the last solve time.
    for (size_t at : {0u, 30u, 59u}) {
      auto solve = [&](int64_t t) {
        std::vector<int64_t> times(60, 60);
        times[at] = t;
        // These bits have a size one lower than the limit's, so the target is 256 times smaller.
        // That leaves room to grow, and the cap at the limit cannot hide a difference between two
        // answers.
        return next_work_required(window(100, 0x1c0fffff, times), POW_LIMIT_BITS);
      };
      EXPECT_EQ(solve(c.raw), solve(c.clamped));
      EXPECT_NE(solve(c.raw), solve(c.unclamped_neighbour));
    }
  }
}

TEST(Lwma, RandomWindowsMatchTheModel) {
  for (const auto& c : kLwma) {
    SCOPED_TRACE(c.kind);
    std::vector<BlockHeader> w(61, sample_header());
    for (size_t i = 0; i < w.size(); ++i) {
      w[i].height = c.first_height + static_cast<uint32_t>(i);
      w[i].time = c.times[i];
      // Bits come from the table for each header, so a window may mix several targets, unlike
      // those made by window().
      w[i].bits = c.bits[i];
    }
    EXPECT_EQ(next_work_required(w, c.limit_bits), c.expected);
  }
}

TEST(U256Add, CarriesAndWraps) {
  U256 a{}, b{};
  // Byte 31 is the least significant: 0xff + 0x01 leaves 0 there and carries 1 into byte 30.
  a[31] = 0xff;
  b[31] = 0x01;
  U256 expected{};
  expected[30] = 0x01;
  EXPECT_EQ(u256_add(a, b), expected);
  U256 all_ones;
  all_ones.fill(0xff);
  EXPECT_EQ(u256_add(all_ones, b), U256{});  // the carry out of byte 0 is dropped
}

}  // namespace
