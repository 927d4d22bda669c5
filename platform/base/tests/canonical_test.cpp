/*
 * Pins the byte layout of the canonical writer and checks that the reader takes the same fields
 * back in the order they were written. Integers go out big-endian, and text and bytes carry a
 * length before their content. finish() closes a read: it succeeds once the input is used up.
 */
#include "base/canonical.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

TEST(Canonical, WritesBigEndianAndLengthPrefixes) {
  base::CanonicalWriter w;
  w.u8(0x01).u16(0x0203).u32(0x04050607).u64(0x08090a0b0c0d0e0f).text("ab").raw("c");
  // text puts the four-byte length 00000002 before 6162, while raw adds 63 with no length.
  EXPECT_EQ(base::to_hex(w.view()), "01" "0203" "04050607" "08090a0b0c0d0e0f" "000000026162" "63");
  base::CanonicalWriter wide;
  wide.text_u64("ab").bytes_u64({});
  EXPECT_EQ(base::to_hex(wide.view()), "0000000000000002" "6162" "0000000000000000");
}

TEST(Canonical, ReadsBackWhatWasWritten) {
  base::CanonicalWriter w;
  w.u32(7).bytes(base::to_bytes("payload")).u64(UINT64_MAX);
  auto bytes = w.take();
  base::CanonicalReader r(bytes);
  EXPECT_EQ(r.u32().value(), 7u);
  EXPECT_EQ(base::as_text(r.bytes().value()), "payload");
  EXPECT_EQ(r.u64().value(), UINT64_MAX);
  EXPECT_TRUE(r.finish().has_value());
}

TEST(Canonical, RefusesShortAndOverlongInput) {
  // A length that claims more bytes than remain.
  base::Bytes lying{0x00, 0x00, 0x00, 0x05, 'a', 'b'};
  base::CanonicalReader r(lying);
  EXPECT_EQ(r.bytes().error(), base::ReadError::Truncated);

  base::Bytes extra{0x00, 0x00, 0x00, 0x01, 0xff};
  base::CanonicalReader r2(extra);
  // u32 uses four of the five bytes, which leaves 0xff for finish() to report.
  EXPECT_EQ(r2.u32().value(), 1u);
  EXPECT_EQ(r2.finish().error(), base::ReadError::TrailingBytes);

  base::CanonicalReader r3(base::ByteView{});
  EXPECT_EQ(r3.u8().error(), base::ReadError::Truncated);
}

}  // namespace
