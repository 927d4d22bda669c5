#include "core_policy/privacy.h"

#include <array>
#include <cstdint>
#include <string>

namespace core_policy::privacy {
namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence that fills `bytes` exactly; nothing when it is not one valid
// sequence (overlong forms and surrogates included).
std::optional<char32_t> decode_exactly(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto b0 = static_cast<uint8_t>(bytes[0]);
  size_t len = b0 < 0x80             ? 1
               : (b0 & 0xe0) == 0xc0 ? 2
               : (b0 & 0xf0) == 0xe0 ? 3
               : (b0 & 0xf8) == 0xf0 ? 4
                                     : 0;
  if (len == 0 || len != bytes.size()) return std::nullopt;
  if (len == 1) return b0;
  char32_t c = b0 & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3f);
  }
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return std::nullopt;
  return c;
}

size_t sequence_length(uint8_t lead) {
  return lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : 4;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    size_t len = std::min(sequence_length(static_cast<uint8_t>(text.front())), text.size());
    auto c = decode_exactly(text.substr(0, len));
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // The last sequence starts at the last byte that is not a continuation byte.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<uint8_t>(text[start]) & 0xc0) == 0x80) {
      --start;
    }
    auto c = decode_exactly(text.substr(start));
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

struct KindRule {
  std::string_view kind;
  PrivacyRoom room;
};
constexpr std::array<KindRule, 10> kKinds = {{
    {"open", PrivacyRoom::Standard},
    {"demo", PrivacyRoom::Standard},
    {"private", PrivacyRoom::Standard},
    {"personal", PrivacyRoom::Standard},
    {"v1", PrivacyRoom::Standard},
    {"v2", PrivacyRoom::Standard},
    {"ghost", PrivacyRoom::Enforced},
    {"v3", PrivacyRoom::Enforced},
    {"max", PrivacyRoom::Enforced},
    {"private-max", PrivacyRoom::Enforced},
}};

}  // namespace

std::optional<PrivacyRoom> try_from_account_kind(std::string_view account_kind) {
  std::string kind(trim_white_space(account_kind));
  // A profile that never stored a kind is an ordinary one.
  if (kind.empty()) return PrivacyRoom::Standard;
  for (char& c : kind) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const KindRule& rule : kKinds) {
    if (rule.kind == kind) return rule.room;
  }
  return std::nullopt;
}

bool enforced_from_account_kind(std::string_view account_kind) {
  return try_from_account_kind(account_kind).value_or(PrivacyRoom::Enforced) ==
         PrivacyRoom::Enforced;
}

PrivacyPrefs effective_prefs(const PrivacyPrefs& stored, PrivacyRoom room) {
  if (room == PrivacyRoom::Standard) return stored;
  PrivacyPrefs strict{false, false, false, false, false, false, false, stored.app_lock};
  return strict;
}

}  // namespace core_policy::privacy
