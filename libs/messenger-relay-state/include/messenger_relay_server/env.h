// The relay's readers of TAVRIN_RELAY_* variables and its small shared helpers. They read the
// process environment on every call and hold no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_relay_server {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);
// As env_text, with an empty value counted as unset.
std::optional<std::string> env_nonempty(const char* name);

// True only for exactly "1" or "true" in any ASCII case; nothing is trimmed.
bool env_flag(const char* name);
// The value trimmed of white space as a decimal u64 with an optional leading "+".
std::optional<uint64_t> env_u64(const char* name);

// A decimal number with an optional leading "+" and nothing else, up to `max`.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max = UINT64_MAX);
// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(std::string_view text);
// ASCII white space trimmed from both ends.
std::string_view trim(std::string_view text);

// Unix seconds, 0 for a clock before 1970.
uint64_t now_secs();
// Two lower-case hex digits per byte.
std::string hex_lower(base::ByteView bytes);

}  // namespace messenger_relay_server
