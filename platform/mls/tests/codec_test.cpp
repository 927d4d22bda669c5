// The presentation codec: the official variable-length header vectors, and the refusals that keep
// a decoder from reading past its input or accepting a second encoding of the same value.
#include "mls/codec.h"

#include <gtest/gtest.h>

#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

TEST(MlsCodec, VariableLengthHeadersOfTheOfficialVectors) {
  for (const auto& v : testing::load_vectors("deserialization.json")) {
    const uint64_t length = v["length"].get<uint64_t>();
    SCOPED_TRACE(length);
    Writer w;
    w.varint(length);
    EXPECT_EQ(hex_of(w.bytes()), v["vlbytes_header"].get<std::string>());
    auto header = hex(v["vlbytes_header"]);
    Reader r(header);
    EXPECT_EQ(MUST(r.varint()), length);
    EXPECT_TRUE(r.empty());
  }
}

TEST(MlsCodec, StructuresRoundTrip) {
  Writer w;
  w.u8(7);
  w.u16(0x0102);
  w.u32(0x03040506);
  w.u64(0x0708090a0b0c0d0e);
  w.opaque(base::to_bytes("abc"));
  w.vector([](Writer& inner) {
    inner.u16(1);
    inner.u16(2);
  });
  w.optional(std::optional<uint8_t>(), [](Writer& o, uint8_t v) { o.u8(v); });
  w.optional(std::optional<uint8_t>(9), [](Writer& o, uint8_t v) { o.u8(v); });
  EXPECT_EQ(hex_of(w.bytes()),
            "070102030405060708090a0b0c0d0e03616263040001000200"
            "0109");

  auto bytes = w.take();
  Reader r(bytes);
  EXPECT_EQ(MUST(r.u8()), 7);
  EXPECT_EQ(MUST(r.u16()), 0x0102);
  EXPECT_EQ(MUST(r.u32()), 0x03040506u);
  EXPECT_EQ(MUST(r.u64()), 0x0708090a0b0c0d0eu);
  EXPECT_EQ(base::as_text(MUST(r.opaque())), "abc");
  auto items = MUST(read_vector<uint16_t>(r, [](Reader& in) { return in.u16(); }));
  EXPECT_EQ(items, (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(MUST(r.present()));
  EXPECT_TRUE(MUST(r.present()));
  EXPECT_EQ(MUST(r.u8()), 9);
  EXPECT_TRUE(r.finish().has_value());
}

TEST(MlsCodec, Refusals) {
  struct Case {
    const char* input;
    Error error;
  };
  // Each input is read as one opaque<V>, then required to end.
  const Case cases[] = {
      {"", Error::Truncated},
      {"05616263", Error::Truncated},         // declares 5 bytes, holds 3
      {"4040", Error::Truncated},             // two-byte header for 64 bytes, then nothing
      {"400100", Error::NonMinimalLength},    // 1 in two bytes
      {"403f", Error::NonMinimalLength},      // 63 in two bytes
      {"80000001", Error::NonMinimalLength},  // 1 in four bytes
      {"80003fff", Error::NonMinimalLength},  // 16383 in four bytes
      {"c0000000", Error::LengthTooLarge},    // the eight-byte form is not allowed
      {"bfffffff", Error::Truncated},         // a billion bytes declared: refused before any copy
      {"0100ff", Error::TrailingBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto bytes = hex(c.input);
    Reader r(bytes);
    auto read = [&]() -> base::Result<void, Error> {
      TRY(r.opaque());
      return r.finish();
    }();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
  auto marker = hex("02");
  Reader r(marker);
  EXPECT_EQ(r.present().error(), Error::InvalidValue);
}

}  // namespace
}  // namespace mls
