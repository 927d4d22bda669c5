// The padded frame under the envelope wrap: a BE32 payload length, the payload and zero bytes
// up to a fixed bucket size, so that wrapped blobs reveal only their bucket. Pure functions;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/crypto_error.h"

namespace messenger_crypto::padding {

inline constexpr size_t kLengthSize = 4;
// The fixed frame sizes; above the largest, frames grow in steps of kLargeStep.
inline constexpr std::array<uint64_t, 5> kBuckets = {2304, 7808, 29696, 117120, 466688};
inline constexpr uint64_t kLargeStep = 1048576;
inline constexpr uint64_t kMaxPayload = 0xFFFFFFFF;

// The frame size for a payload of `payload_size` bytes; MalformedEnvelope above kMaxPayload.
// Computed in 64 bits, so sizes near 2^32 never wrap.
base::Result<uint64_t, CryptoError> frame_size(uint64_t payload_size);

// Writes the frame of `payload` into `frame`, which has its frame_size(); any other size stops
// the program.
void write_frame(base::ByteView payload, std::span<uint8_t> frame);

// The payload of a frame of any size: MalformedEnvelope when it is shorter than the length
// field, the length exceeds the rest, or a padding byte is not zero.
base::Result<base::Bytes, CryptoError> unpad(base::ByteView frame);

}  // namespace messenger_crypto::padding
