/*
 * Hides the exact payload size by framing it as a big-endian length, the payload and zero fill, up
 * to one of a few sizes.
 */
#include "messenger_crypto/padding.h"

#include <algorithm>

#include "base/canonical.h"

namespace messenger_crypto::padding {

base::Result<uint64_t, CryptoError> frame_size(uint64_t payload_size) {
  if (payload_size > kMaxPayload) return base::fail(CryptoError::MalformedEnvelope);
  const uint64_t needed = payload_size + kLengthSize;
  for (uint64_t bucket : kBuckets) {
    // Takes the first bucket that fits, so kBuckets must be in ascending order.
    if (needed <= bucket) return bucket;
  }
  // Rounds up to a multiple of the step: if it were 100, 201 would give 300 and 200 would stay
  // 200.
  return (needed + kLargeStep - 1) / kLargeStep * kLargeStep;
}

void write_frame(base::ByteView payload, std::span<uint8_t> frame) {
  auto size = frame_size(payload.size());
  if (!size || *size != frame.size()) base::fatal("padding: frame of the wrong size");
  base::store_be32(frame.data(), uint32_t(payload.size()));
  auto fill = std::copy(payload.begin(), payload.end(), frame.begin() + kLengthSize);
  std::fill(fill, frame.end(), 0);
}

base::Result<base::Bytes, CryptoError> unpad(base::ByteView frame) {
  if (frame.size() < kLengthSize) return base::fail(CryptoError::MalformedEnvelope);
  const uint64_t length = base::load_be32(frame.data());
  // The check above keeps this subtraction from wrapping, and this one keeps both subspans inside
  // the frame.
  if (length > frame.size() - kLengthSize) return base::fail(CryptoError::MalformedEnvelope);
  auto payload = frame.subspan(kLengthSize, length);
  auto fill = frame.subspan(kLengthSize + length);
  if (!std::all_of(fill.begin(), fill.end(), [](uint8_t b) { return b == 0; })) {
    return base::fail(CryptoError::MalformedEnvelope);
  }
  return base::Bytes(payload.begin(), payload.end());
}

}  // namespace messenger_crypto::padding
