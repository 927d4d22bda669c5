/*
 * Checks the padding that hides a payload's exact size: a frame is a 4-byte big-endian length, the
 * payload, then zeros up to a bucket size. The tests go from frame_size, which picks the bucket,
 * through write_frame into a buffer of that size, to unpad, which reads the length back and
 * rejects a non-zero fill. Refusals on both the sizing and the reading side are reported as
 * MalformedEnvelope.
 */
#include "messenger_crypto/padding.h"

#include <gtest/gtest.h>

#include "base/canonical.h"

namespace {

using namespace messenger_crypto;
using namespace messenger_crypto::padding;

struct BucketCase {
  uint64_t payload;
  uint64_t frame;  // 0: refused
};

// Pairs sit on both sides of a bucket edge, with the 4 length bytes counted: 2300 + 4 fills 2304,
// while 2301 needs 7808. Above 1048576 the frames are multiples of it. A payload of 4294967296 no
// longer fits the 32-bit length, and UINT64_MAX - 3 would wrap to 0 if 4 were added first.
const BucketCase kBucketCases[] = {
    {0, 2304},
    {2300, 2304},
    {2301, 7808},
    {7804, 7808},
    {7805, 29696},
    {29692, 29696},
    {29693, 117120},
    {117116, 117120},
    {117117, 466688},
    {466684, 466688},
    {466685, 1048576},
    {1048572, 1048576},
    {1048573, 2097152},
    {2097148, 2097152},
    {2097149, 3145728},
    {4294967291, 4294967296},
    {4294967292, 4294967296},
    {4294967293, 4296015872},
    {4294967295, 4296015872},
    {4294967296, 0},
    {UINT64_MAX - 3, 0},
    {UINT64_MAX, 0},
};

TEST(PaddingBuckets, FrameSizes) {
  for (const auto& c : kBucketCases) {
    auto size = frame_size(c.payload);
    if (c.frame == 0) {
      ASSERT_FALSE(size.has_value()) << c.payload;
      EXPECT_EQ(size.error(), CryptoError::MalformedEnvelope);
    } else {
      ASSERT_TRUE(size.has_value()) << c.payload;
      EXPECT_EQ(*size, c.frame) << c.payload;
    }
  }
}

TEST(PaddingFrames, WritesLengthPayloadAndZeros) {
  for (size_t n : {size_t(0), size_t(1), size_t(2300), size_t(2301), size_t(466685)}) {
    base::Bytes payload(n, 0xa5);
    base::Bytes frame(*frame_size(n), 0xff);  // stale bytes must be overwritten
    write_frame(payload, frame);
    EXPECT_EQ(base::load_be32(frame.data()), n);
    base::ByteView view = frame;
    EXPECT_TRUE(
        std::all_of(view.begin() + 4, view.begin() + 4 + n, [](uint8_t b) { return b == 0xa5; }));
    // For 2300 bytes the fill is empty and this holds trivially; for 2301 it covers 7808 - 2305 =
    // 5503 bytes.
    EXPECT_TRUE(std::all_of(view.begin() + 4 + n, view.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(MUST(unpad(view)), payload) << n;
  }
}

// Builds a frame by hand, so the declared length may disagree with the bytes present, which
// write_frame would not produce.
base::Bytes frame_of(size_t size, uint32_t declared, size_t payload_bytes) {
  base::Bytes frame(size, 0);
  if (size >= 4) base::store_be32(frame.data(), declared);
  for (size_t i = 0; i < payload_bytes && 4 + i < size; ++i) frame[4 + i] = uint8_t(i + 1);
  return frame;
}

TEST(PaddingFrames, UnpadRules) {
  struct Case {
    const char* name;
    base::Bytes frame;
    std::optional<size_t> payload;  // nothing: MalformedEnvelope
  };
  // With 10 payload bytes the fill starts at offset 4 + 10 = 14; the two altered frames touch its
  // last and first byte.
  auto nonzero_fill = frame_of(2304, 10, 10);
  nonzero_fill.back() = 1;
  auto fill_after_payload = frame_of(2304, 10, 10);
  fill_after_payload[14] = 0x80;
  // Lengths near 2^32 catch 32-bit wraparound: 0xFFFFFFFD + 4 would become 1 and seem to fit in
  // 100 bytes.
  const Case kCases[] = {
      {"empty frame", {}, std::nullopt},
      {"three bytes", {0, 0, 0}, std::nullopt},
      {"length only, zero", {0, 0, 0, 0}, 0},
      {"length only, one", {0, 0, 0, 1}, std::nullopt},
      {"payload fills the frame", frame_of(2304, 2300, 2300), 2300},
      {"length one past the frame", frame_of(2304, 2301, 2300), std::nullopt},
      {"length near 2^32", frame_of(100, 0xFFFFFFFD, 0), std::nullopt},
      {"length 2^32 - 1", frame_of(100, 0xFFFFFFFF, 0), std::nullopt},
      {"length 2^32 - 4", frame_of(100, 0xFFFFFFFC, 0), std::nullopt},
      {"non-zero last byte", nonzero_fill, std::nullopt},
      {"non-zero first fill byte", fill_after_payload, std::nullopt},
      {"size that is no bucket", frame_of(3000, 5, 5), 5},
  };
  for (const auto& c : kCases) {
    auto payload = unpad(c.frame);
    if (!c.payload) {
      ASSERT_FALSE(payload.has_value()) << c.name;
      EXPECT_EQ(payload.error(), CryptoError::MalformedEnvelope) << c.name;
    } else {
      ASSERT_TRUE(payload.has_value()) << c.name;
      EXPECT_EQ(payload->size(), *c.payload) << c.name;
      EXPECT_TRUE(std::equal(payload->begin(), payload->end(), c.frame.begin() + 4)) << c.name;
    }
  }
}

}  // namespace
