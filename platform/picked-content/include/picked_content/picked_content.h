// A file that the user picked, by its reference: a file system path, or a "content://"
// reference that only a platform content provider can open. Opens it read-only with a display
// name and, when it is trustworthy, a size; reads it with a hard byte limit; cleans names that
// come from a provider. The opener slot is process-wide behind a read-write lock and empty on
// the desktop, so content references fail there; everything else touches only its own
// descriptors, on any thread. No descriptor outlives the call that does not hand it over.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/file_io.h"

namespace picked_content {

// What a content provider gives for a reference; its name is not cleaned yet.
struct OpenedContent {
  std::optional<uint64_t> size;
  std::optional<std::string> display_name;
  base::UniqueFd file;
};

// An opened reference: the size only when the provider gave it or the file is regular.
struct Source {
  std::optional<uint64_t> size;
  std::string name;
  base::UniqueFd file;
};

using ContentOpener =
    std::function<base::IoResult<OpenedContent>(std::string_view reference, bool writable)>;

// Fills or (with an empty function) empties the opener slot.
void set_content_opener(ContentOpener opener);

// Whether the reference begins with "content://" in any letter case.
bool is_content_uri(std::string_view reference);

// The installed opener's answer; without one an unsupported-operation error with the text
// "ссылки content:// на этой платформе не открываются".
base::IoResult<OpenedContent> open_content(std::string_view reference, bool writable);

// Opens the reference read-only. A path's name is its final component when that is UTF-8
// (never cleaned), a provider's name is cleaned; "file" when there is none.
base::IoResult<Source> open_source(std::string_view reference);

// Whether the reference opens for reading as a regular file now: false for one that is gone, a
// directory, a pipe (opened without waiting for a writer) or one this process may not read; a
// content reference when open_source opens it.
bool opens_as_regular_file(std::string_view reference);

struct ReadTooLarge {
  uint64_t bytes_read = 0;  // limit + 1
};
using ReadError = std::variant<base::IoError, ReadTooLarge>;

// Reads the whole file but never more than limit + 1 bytes (no bound for UINT64_MAX), and
// closes it.
base::Result<base::Bytes, ReadError> read_bounded(base::UniqueFd file, uint64_t limit);

// A path's length from its metadata (any kind of file, links followed); a content
// reference's size as open_source finds it.
base::IoResult<std::optional<uint64_t>> size_before_read(std::string_view reference);

// The cleaned provider name of a content reference (none on any failure), or a path's name.
std::optional<std::string> provider_name(std::string_view reference);

struct Description {
  std::string name;
  uint64_t size = 0;  // 0 when it cannot be learned

  bool operator==(const Description&) const = default;
};

// The name and size for an outgoing row; ("file", 0) when nothing can be learned.
Description describe(std::string_view reference);

// The text after the last "/" or "\", without control and bidirectional format characters,
// cut to 128 characters and trimmed of white space; "file" for an empty result, "." or "..".
std::string clean_display_name(std::string_view raw);

}  // namespace picked_content
