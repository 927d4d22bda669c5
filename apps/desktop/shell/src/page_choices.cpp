/*
 * Keeps a few interface choices of the page in a small JSON file, so that they can be put back
 * into its local storage at a later load. The constructor reads the file, remember rewrites it,
 * and restore_script turns the values in memory into JavaScript. Keys and values pass the same
 * checks on the way in from the file and from the page, and the script relies on that.
 */
#include "app_lib/shell/page_choices.h"

#include <array>
#include <fstream>
#include <system_error>

#include "json/members.h"
#include "json/writer.h"

namespace app_lib {
namespace {

constexpr std::array<std::string_view, 2> kKeptKeys{"tavrin-lang", "tavrin-theme"};
constexpr size_t kLongestValue = 32;
constexpr size_t kLargestFile = 4096;

bool value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string file_text(const std::map<std::string, std::string, std::less<>>& values) {
  wire_json::Writer out;
  out.begin_object();
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out.comma();
    first = false;
    out.key(key);
    out.string(value);
  }
  out.end_object();
  return out.take();
}

}  // namespace

bool kept_choice_key(std::string_view key) {
  for (std::string_view kept : kKeptKeys)
    if (key == kept) return true;
  return false;
}

bool kept_choice_value(std::string_view value) {
  if (value.empty() || value.size() > kLongestValue) return false;
  for (char c : value)
    if (!value_char(c)) return false;
  return true;
}

PageChoices::PageChoices(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  // One byte more than the limit is asked for, so that an oversized file shows: 4096 bytes are
  // accepted, 4097 are ignored whole.
  std::string text(kLargestFile + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.gcount() > std::streamsize(kLargestFile)) return;
  text.resize(size_t(in.gcount()));
  auto members = wire_json::Members::of(text);
  if (!members) return;
  // Looks up known keys only; a missing or unacceptable value is skipped without losing the other
  // one.
  for (std::string_view key : kKeptKeys)
    if (auto value = members->string(key); value && kept_choice_value(*value))
      values_.emplace(std::string(key), std::move(*value));
}

// Writes the complete new set beside the file and renames it over the old one, so a failed write
// leaves the previous file in place. Memory takes the new set only after the rename. False means
// that the choice was refused or not stored.
bool PageChoices::remember(std::string_view key, std::string_view value) {
  if (!kept_choice_key(key) || !kept_choice_value(value)) return false;
  auto next = values_;
  next.insert_or_assign(std::string(key), std::string(value));
  std::filesystem::path temporary = file_;
  temporary += ".new";
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << file_text(next);
    out.flush();
    // Read after the flush, so that an error in writing the buffered text is seen before the
    // rename.
    written = bool(out);
  }
  std::error_code ec;
  if (written) std::filesystem::rename(temporary, file_, ec);
  if (!written || ec) {
    std::filesystem::remove(temporary, ec);
    // The page's storage holds the newer value; no load of this run puts the older one back.
    if (auto older = values_.find(key); older != values_.end()) values_.erase(older);
    return false;
  }
  values_ = std::move(next);
  return true;
}

// Returns an empty string when nothing is kept. Otherwise the script defines a read-only, frozen
// __TAVRIN_KEPT__ and then writes each value to localStorage, for example
// setItem("tavrin-lang","ru"). The try covers only the storage writes, so the object is there even
// when storage throws.
std::string PageChoices::restore_script() const {
  if (values_.empty()) return {};
  // Keys and values are plain letters, digits and '-', so they stand in quotes as they are.
  std::string kept;
  std::string writes;
  for (const auto& [key, value] : values_) {
    if (!kept.empty()) kept += ",";
    kept += "\"" + key + "\":\"" + value + "\"";
    writes += "window.localStorage.setItem(\"" + key + "\",\"" + value + "\");";
  }
  return "Object.defineProperty(window,\"__TAVRIN_KEPT__\",{value:Object.freeze({" + kept +
         "})});try{" + writes + "}catch(e){}";
}

}  // namespace app_lib
