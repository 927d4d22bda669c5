// 64-digit hex texts of chain hashes as 32-byte values: as written, or from the display order
// in which block and genesis hashes are shown to the internal order of headers and chain
// bindings. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace messenger_app::first_contact {

using Hash32 = std::array<uint8_t, 32>;

// Exactly 64 hex digits of either case once white space is trimmed, bytes in the order written.
std::optional<Hash32> hex32_internal(std::string_view text);
// hex32_internal, then the bytes reversed.
std::optional<Hash32> genesis_internal_from_display(std::string_view text);

}  // namespace messenger_app::first_contact
