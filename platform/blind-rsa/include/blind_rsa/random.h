// The random source of the blinding operations: a callable that fills a buffer. Tests inject a
// fixed source; everything else uses `os_random`. `os_random` is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace blind_rsa {

using RandomFill = std::function<void(std::span<uint8_t>)>;

// Fills the buffer from the operating system's random source; a failing source stops the
// program with "getrandom failed".
void os_random(std::span<uint8_t> out);

}  // namespace blind_rsa
