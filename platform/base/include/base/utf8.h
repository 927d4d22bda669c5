// UTF-8 validity, blankness, trimming and ASCII case folding of texts. White space is the Unicode
// White_Space set: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool valid_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// True when `text` is well-formed UTF-8 of nothing but Unicode white space (or empty).
bool blank(std::string_view text);

// The text without the white space characters at its start and end. Bytes that are not
// well-formed UTF-8 are never white space, so they stop the trim.
std::string_view trim(std::string_view text);
// The text without the white space characters at its start.
std::string_view trim_start(std::string_view text);

// The number of characters of UTF-8 text: the bytes that do not continue a sequence.
size_t char_count(std::string_view text);

// The first or the last `count` characters (Unicode scalar values) of UTF-8 `text`, counted as
// char_count counts them; the whole text when it has no more.
std::string first_chars(std::string_view text, size_t count);
std::string last_chars(std::string_view text, size_t count);

// The text with the ASCII letters A to Z lower-cased; every other byte is left as it is.
std::string ascii_lower(std::string_view text);

}  // namespace base
