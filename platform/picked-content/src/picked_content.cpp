#include "picked_content/picked_content.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/utf8.h"

namespace picked_content {

namespace {

constexpr std::string_view kContentScheme = "content://";
constexpr std::string_view kFallbackName = "file";
constexpr size_t kMaxNameCharacters = 128;

std::shared_mutex opener_mutex;
// The content opener; guarded by opener_mutex.
ContentOpener OPENER;

// The metadata of a path reference; a reference with a NUL byte names no file, rather than
// the shorter path before it.
base::IoResult<struct stat> stat_path(std::string_view reference) {
  struct stat info {};
  if (reference.find('\0') != std::string_view::npos)
    return base::fail(base::IoError::of(std::errc::invalid_argument));
  if (::stat(std::string(reference).c_str(), &info) != 0) return base::fail(base::IoError::last());
  return info;
}

// The size of an open descriptor when it is a regular file.
std::optional<uint64_t> regular_size(int fd) {
  struct stat info {};
  // Pipes, devices and directories give nothing, because their st_size does not tell how many
  // bytes a read will yield.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return uint64_t(info.st_size);
}

std::string path_name(std::string_view reference) {
  // A path that ends in a slash has an empty filename, so "/a/b/" is called "file".
  std::string name = std::filesystem::path(reference).filename().native();
  if (name.empty() || !base::valid_utf8(name)) return std::string(kFallbackName);
  return name;
}

// The code point at `at` of well-formed UTF-8 and its length.
std::pair<uint32_t, size_t> decode(std::string_view text, size_t at) {
  // No bounds are checked, so `at` must sit on a lead byte of well-formed text. The bytes E2 80 AE
  // give 0x2000 | 0 | 0x2E = U+202E with length 3.
  const auto byte = [&](size_t i) { return uint32_t(uint8_t(text[at + i])); };
  uint32_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (lead < 0xF0) return {(lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
  return {(lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F),
          4};
}

// Control characters (C0, DEL, C1) and the Unicode direction marks, embeddings, overrides and
// isolates, which can display a name in another order than its characters have.
bool dropped_from_names(uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

void set_content_opener(ContentOpener opener) {
  // Waits for running opener calls to return, since open_content holds the shared lock during the
  // call; an opener must therefore not call this function. An empty opener brings back the
  // not-supported error.
  std::unique_lock lock(opener_mutex);
  OPENER = std::move(opener);
}

bool is_content_uri(std::string_view reference) {
  return reference.size() >= kContentScheme.size() &&
         base::ascii_lower(reference.substr(0, kContentScheme.size())) == kContentScheme;
}

base::IoResult<OpenedContent> open_content(std::string_view reference, bool writable) {
  std::shared_lock lock(opener_mutex);
  if (OPENER) return OPENER(reference, writable);
  return base::fail(base::IoError::of(std::errc::operation_not_supported,
                                      "ссылки content:// на этой платформе не открываются"));
}

base::IoResult<Source> open_source(std::string_view reference) {
  if (is_content_uri(reference)) {
    OpenedContent opened = TRY(open_content(reference, false));
    Source source{.size = opened.size, .file = std::move(opened.file)};
    // A size from the opener wins; the descriptor is asked only when there is none.
    if (!source.size) source.size = regular_size(source.file.get());
    source.name =
        opened.display_name ? clean_display_name(*opened.display_name) : std::string(kFallbackName);
    return source;
  }
  if (reference.find('\0') != std::string_view::npos)
    return base::fail(base::IoError::of(std::errc::invalid_argument));
  base::UniqueFd fd(::open(std::string(reference).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::fail(base::IoError::last());
  // The size is taken while `fd` still owns the descriptor, before the move below.
  Source source{.size = regular_size(fd.get()), .name = path_name(reference)};
  source.file = std::move(fd);
  return source;
}

bool opens_as_regular_file(std::string_view reference) {
  if (is_content_uri(reference)) return open_source(reference).has_value();
  if (reference.find('\0') != std::string_view::npos) return false;
  // O_NONBLOCK lets the open of a pipe without a writer return at once; the regular-file check
  // then turns it down.
  base::UniqueFd fd(::open(std::string(reference).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return fd.valid() && regular_size(fd.get()).has_value();
}

base::Result<base::Bytes, ReadError> read_bounded(base::UniqueFd file, uint64_t limit) {
  // One byte past the limit tells a file that just fits from an oversized one: with limit 10 at
  // most 11 bytes are read, and 11 > 10 fails. The largest limit stays as it is, because adding 1
  // would wrap to 0.
  const uint64_t bound = limit == UINT64_MAX ? UINT64_MAX : limit + 1;
  auto bytes = base::read_up_to(file.get(), bound);
  file.reset();
  if (!bytes) return base::fail(ReadError(std::move(bytes).error()));
  if (bytes->size() > limit) return base::fail(ReadError(ReadTooLarge{bytes->size()}));
  return std::move(*bytes);
}

base::IoResult<std::optional<uint64_t>> size_before_read(std::string_view reference) {
  // The content is opened only to learn its size and closed again; even a success may carry no
  // size.
  if (is_content_uri(reference)) return TRY(open_source(reference)).size;
  return std::optional<uint64_t>(uint64_t(TRY(stat_path(reference)).st_size));
}

std::optional<std::string> provider_name(std::string_view reference) {
  if (!is_content_uri(reference)) return path_name(reference);
  auto opened = open_content(reference, false);
  // Unlike open_source, no substitute name is given, so a caller can tell that none was supplied.
  if (!opened || !opened->display_name) return std::nullopt;
  return clean_display_name(*opened->display_name);
}

// Reports no errors: content that does not open becomes "file" with size 0, and a missing path
// keeps its name with size 0.
Description describe(std::string_view reference) {
  if (is_content_uri(reference)) {
    auto source = open_source(reference);
    if (!source) return {std::string(kFallbackName), 0};
    return {std::move(source->name), source->size.value_or(0)};
  }
  auto info = stat_path(reference);
  return {path_name(reference), info ? uint64_t(info->st_size) : 0};
}

std::string clean_display_name(std::string_view raw) {
  size_t separator = raw.find_last_of("/\\");
  const std::string text =
      base::lossy_utf8(separator == std::string_view::npos ? raw : raw.substr(separator + 1));
  std::string kept;
  size_t characters = 0;
  // The cap counts kept code points, not bytes, and dropped ones do not use it up, so the kept
  // text can reach 128 * 4 = 512 bytes.
  for (size_t at = 0; at < text.size() && characters < kMaxNameCharacters;) {
    auto [code_point, length] = decode(text, at);
    if (!dropped_from_names(code_point)) {
      kept.append(text, at, length);
      ++characters;
    }
    at += length;
  }
  // Checked last because dropping and trimming can themselves leave a dot name: "." U+200E "."
  // becomes ".." and so "file".
  std::string_view trimmed = base::trim(kept);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::string(kFallbackName);
  return std::string(trimmed);
}

}  // namespace picked_content
