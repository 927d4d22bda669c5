// The BIP-39 English word list, embedded at build time from Debian's python3-mnemonic after its
// SHA-256 was checked. Immutable; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace bip39 {

inline constexpr size_t kWordCount = 2048;

// The 2048 words in list order (which is also byte-wise sorted order).
const std::array<std::string_view, kWordCount>& english_words();

}  // namespace bip39
