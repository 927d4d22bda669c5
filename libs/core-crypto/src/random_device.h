// The fallback path of the random source, for kernels without the getrandom system call.
// Internal to core_crypto; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace core_crypto::random::detail {

// Fills the buffer from /dev/urandom; stops the program with "getrandom failed" on any failure.
void fill_from_device(std::span<uint8_t> out);

}  // namespace core_crypto::random::detail
