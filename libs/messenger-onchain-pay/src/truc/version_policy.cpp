#include "messenger_onchain_pay/truc/version_policy.h"

#include <array>

#include "base/overloaded.h"
#include "base/utf8.h"

namespace messenger_onchain_pay::truc {
namespace {

constexpr std::array<std::string_view, 4> kDecisiveWords = {
    "bad-txns-version", "tx-version", "truc-violation", "truc violation"};
constexpr std::array<std::string_view, 2> kVersionWords = {"version", "верси"};
constexpr std::array<std::string_view, 5> kRefusalWords = {
    "unsupported", "not supported", "non-standard", "nonstandard", "не поддерж"};

// The lower case of one code point, for the words compared here: ASCII and Cyrillic letters,
// and the two letters of other blocks whose lower case is ASCII (KELVIN SIGN, and capital I
// with dot above, which lower-cases to "i" and a combining dot). No other capital letter
// lower-cases into the letters of the words, so the matches are those of full lower-casing.
std::u32string lower_code_point(char32_t c) {
  if (c >= U'A' && c <= U'Z') return {char32_t(c + 0x20)};
  if (c >= 0x410 && c <= 0x42F) return {char32_t(c + 0x20)};
  if (c >= 0x400 && c <= 0x40F) return {char32_t(c + 0x50)};
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) &&
      c % 2 == 0)
    return {char32_t(c + 1)};
  if (c >= 0x4C1 && c <= 0x4CE && c % 2 == 1) return {char32_t(c + 1)};
  if (c == 0x4C0) return {0x4CF};
  if (c == 0x212A) return {U'k'};
  if (c == 0x130) return {U'i', 0x307};
  return {c};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Lower-cases the text after replacing bytes that are not UTF-8 by U+FFFD.
std::string lower(std::string_view text) {
  const std::string valid = base::lossy_utf8(text);
  std::string out;
  for (size_t i = 0; i < valid.size();) {
    const auto lead = uint8_t(valid[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (uint8_t(valid[i + k]) & 0x3F);
    for (char32_t l : lower_code_point(c)) append_utf8(out, l);
    i += length;
  }
  return out;
}

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool version_unsupported(std::string_view words) {
  const std::string text = lower(base::trim(words));
  if (text.empty()) return false;
  if (text == "version") return true;
  if (contains_any(text, kDecisiveWords)) return true;
  return contains_any(text, kVersionWords) && contains_any(text, kRefusalWords);
}

std::optional<Fallback> after_refusal(uint32_t refused_version, std::string_view words) {
  if (refused_version != kTrucVersion || !version_unsupported(words)) return std::nullopt;
  return Fallback{kPlainVersion, "версия " + std::to_string(kTrucVersion) + " не принята (" +
                                     std::string(base::trim(words)) + ") — повтор версией " +
                                     std::to_string(kPlainVersion)};
}

std::string display(const AsyncSendError& error) {
  using namespace async_send_error;
  return std::visit(base::Overloaded{
                        [](const Build& e) { return e.text; },
                        [](const Refused& e) { return "отправка отвергнута: " + e.words; },
                        [](const Unsent& e) { return e.text; },
                    },
                    error);
}

}  // namespace messenger_onchain_pay::truc
