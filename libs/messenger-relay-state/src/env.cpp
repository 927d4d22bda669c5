/*
 * Reads environment settings and the wall clock. The other getters go through env_text, so a value
 * that is not valid UTF-8 counts as unset. Numbers are trimmed and then parsed as plain decimals,
 * and now_secs uses the same helpers to find an optional clock offset.
 */
#include "messenger_relay_server/env.h"

#include <cstdlib>

#include "base/clock.h"
#include "base/encoding.h"
#include "messenger_relay_server/read_file.h"
#include "messenger_relay_store/conventions.h"

namespace messenger_relay_server {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Strips the length marker from the lead byte. For length 3 the mask is 0x7F >> 3 = 0x0F, so
    // 0xE2 leaves 2.
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // The smallest code each length may spell, which refuses overlong forms: 0xC0 0x80 decodes to
    // 0, below the 0x80 that two bytes must reach.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env_text(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// True for "1" and for "true" in any letter case. The value is not trimmed, so " 1" is false.
bool env_flag(const char* name) {
  auto value = env_text(name);
  if (!value) return false;
  if (*value == "1") return true;
  if (value->size() != 4) return false;
  static constexpr char kTrue[] = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

std::optional<uint64_t> env_u64(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  return parse_decimal(trim(*value));
}

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = uint64_t(c - '0');
    // Tested before the multiplication so that it cannot wrap. With max 255 and value 25, digit 5
    // passes because (255 - 5) / 10 is 25, while digit 6 gives 24 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

uint64_t now_secs() {
  // For tests of a relay whose clock is set wrong, or stepped while it runs: the file holds the
  // seconds to add to the system clock, read afresh at every reading.
  static const std::optional<std::string> offset_file =
      env_nonempty("TAVRIN_RELAY_TEST_CLOCK_OFFSET_FILE");
  const uint64_t now = base::unix_seconds();
  if (!offset_file) return now;
  auto text = detail::read_file(*offset_file);
  auto offset = text ? base::parse_signed_decimal(trim(*text)) : std::nullopt;
  // An unreadable file or text that is no number leaves the system time unchanged.
  if (!offset) return now;
  const int64_t moved = int64_t(now) + *offset;
  // The result is unsigned, so an offset reaching before the epoch gives 0.
  return moved < 0 ? 0 : uint64_t(moved);
}

std::string hex_lower(base::ByteView bytes) { return messenger_relay_store::hex_lower(bytes); }

}  // namespace messenger_relay_server
