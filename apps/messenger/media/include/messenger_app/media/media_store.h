// The sealed media files of a profile's attachment directory ("<64 hex>.tavm"): the media key,
// the sealed form (name, MIME type and content under XChaCha20-Poly1305) and the file
// operations that profile backup and restore need. Free functions on the caller's thread;
// two writers of one stem are not coordinated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace messenger_app::media {

using MediaKey = base::Secret<32>;

enum class MediaError : uint8_t {
  Format,  // does not open under the key, or the inner record is malformed
  Io,      // a file system failure
};

// "media decrypt/format error", "media i/o error".
std::string_view display(MediaError error);

template <class T>
using Result = base::Result<T, MediaError>;

// The file name, MIME type and content of a sealed media file; wiped when dropped.
struct OpenedMedia {
  std::string name;
  std::string mime;
  base::SecretBytes content;
  ~OpenedMedia();
  OpenedMedia() = default;
  OpenedMedia(OpenedMedia&&) noexcept = default;
  OpenedMedia& operator=(OpenedMedia&&) noexcept = default;
};

inline constexpr std::string_view kMediaExtension = "tavm";

// HKDF-SHA256 of the history key, no salt, info "tavrin-msg:v1:media-key".
MediaKey media_key(const base::Secret<32>& history_key);

// Nonce, then the ciphertext of (u16 name length, name, u16 MIME length, MIME, content); a
// name or MIME type over 65,535 bytes is cut to that length.
base::Bytes seal_media(const MediaKey& key, std::string_view name, std::string_view mime,
                       base::ByteView content);
std::optional<OpenedMedia> open_media(const MediaKey& key, base::ByteView sealed);

// Io when the file cannot be read, Format when it does not open.
Result<OpenedMedia> open_media_file(const MediaKey& key, const std::filesystem::path& path);

// Seals and writes "<stem>.tavm" in `dir` (created with its parents) by way of
// "<stem>.tavm.tmp", renamed over an existing file. Returns the final path. The caller has
// checked that the stem is a single plain file name.
Result<std::filesystem::path> store_media_for_stem(const MediaKey& key,
                                                   const std::filesystem::path& dir,
                                                   std::string_view stem, std::string_view name,
                                                   std::string_view mime, base::ByteView content);

// The stems of the regular files of `dir` whose extension is exactly "tavm", in listing
// order; non-UTF-8 names are skipped; an unreadable directory gives an empty list.
std::vector<std::string> list_media_stems(const std::filesystem::path& dir);

}  // namespace messenger_app::media
