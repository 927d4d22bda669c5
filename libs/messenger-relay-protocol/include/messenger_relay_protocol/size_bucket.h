// The size class of a sealed envelope blob, shared by envelope builders, padding and the relay
// store. Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace messenger_relay_protocol {

// 1024, 4096, 16384, 65536 or 262144 for lengths up to each (bounds inclusive), then the
// smallest multiple of 262144 not below the length. A length whose class would not fit in
// 32 bits gets the largest multiple that does (no caller comes near it).
uint32_t size_bucket(size_t length);

}  // namespace messenger_relay_protocol
