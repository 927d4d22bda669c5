// The sealed media files of a profile's attachment directory ("<64 hex>.tavm"): the media key,
// the sealed form (name, MIME type and content under XChaCha20-Poly1305), durable storing,
// export, the listing and stem-keyed writing of profile backup and restore, and the migration
// of an older plaintext directory. The directory is private (0700) and its files 0600: the
// content is sealed, its names and sizes are not. Free functions on the caller's thread; each
// profile has one writer at a time, and readers rely on the atomic rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/secret.h"

namespace messenger_app::media {

using MediaKey = base::Secret<32>;

enum class MediaError : uint8_t {
  Format,  // does not open under the key, or the inner record is malformed
  Io,      // a file system failure
};

constexpr std::string_view display(MediaError error) {
  return error == MediaError::Format ? "media decrypt/format error" : "media i/o error";
}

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

// The sealed file of a media name (a blob id, or a migrated file's name): the BLAKE3 hex of
// the name with the extension "tavm", in `dir`. Touches nothing.
std::filesystem::path media_path(const std::filesystem::path& dir, std::string_view media_name);

// Seals and stores durably under media_path(dir, media_name): written to "<file>.tmp" (left
// behind on failure), flushed, renamed over an existing file, and the directory chain synced.
// Returns the final path; Io on any failure.
Result<std::filesystem::path> store_media_file(const MediaKey& key,
                                               const std::filesystem::path& dir,
                                               std::string_view media_name, std::string_view name,
                                               std::string_view mime, base::ByteView content);

// As store_media_file under "<stem>.tavm", without the directory sync (profile import). The
// caller has checked that the stem is a single plain file name.
Result<std::filesystem::path> store_media_for_stem(const MediaKey& key,
                                                   const std::filesystem::path& dir,
                                                   std::string_view stem, std::string_view name,
                                                   std::string_view mime, base::ByteView content);

// The stems of the regular files of `dir` whose extension is exactly "tavm", in listing
// order; non-UTF-8 names are skipped; an unreadable directory gives an empty list.
std::vector<std::string> list_media_stems(const std::filesystem::path& dir);

// Writes the opened content (only the content) to `destination`, created or truncated.
Result<void> export_media_file(const MediaKey& key, const std::filesystem::path& media_file,
                               const std::filesystem::path& destination);

// Writes the opened content into a document that the caller opened for writing, which must be
// an empty regular file (else Io, nothing written). Takes the handle and closes it.
Result<void> export_media_to_open_document(const MediaKey& key,
                                           const std::filesystem::path& media_file,
                                           base::UniqueFd document);

// Seals every plaintext file of an older media directory under its own name and wipes the
// plaintext; returns how many. Only regular files reached without following a link are taken,
// and a file with other links is deleted, not overwritten, so that nothing outside the
// directory is ever touched. Sealed and temporary files and non-UTF-8 names are skipped; a
// directory that cannot be listed gives 0.
uint64_t migrate_plaintext_dir(const MediaKey& key, const std::filesystem::path& dir);

// fsyncs `dir` and then each ancestor up to the root. Io when the directory itself fails or an
// ancestor fails for another reason than a denied permission (which ends the walk).
Result<void> sync_directory_chain(const std::filesystem::path& dir);

}  // namespace messenger_app::media
