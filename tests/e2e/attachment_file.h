// The file the attachment tests send between profiles: its size and its bytes, a fixed pattern
// so that a received copy can be compared with what was sent. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace e2e {

inline constexpr uint64_t kFileSize = 5 * 1048576 + 524288;  // 5.5 MiB: six chunks of ciphertext

// `size` bytes of the pattern.
inline base::Bytes file_bytes(size_t size) {
  base::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 131) ^ (i >> 9));
  return out;
}

}  // namespace e2e
