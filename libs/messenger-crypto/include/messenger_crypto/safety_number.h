// The safety number that two people compare to check each other's device: six groups of five
// digits from SHA-256 over both identity keys in a fixed order. Pure function; any thread.
#pragma once

#include <string>

#include "base/bytes.h"

namespace messenger_crypto {

// 35 characters, e.g. "01234 56789 01234 56789 01234 56789"; the same for (a, b) and (b, a).
std::string compute_safety_number(base::ByteView a, base::ByteView b);

}  // namespace messenger_crypto
