/*
 * Copies media files out of a profile into export entries and puts such entries back into a media
 * directory. Both directions derive the same kind of media key from the history key, so entries
 * travel opened and are stored under the receiving profile's key. Export checks the total size
 * before opening any file; import checks each blob id before it becomes a file name.
 */
#include "messenger_app/vaultflow/media_export.h"

#include <iterator>
#include <system_error>

#include "messenger_app/media/media_store.h"

namespace messenger_app::vaultflow {

namespace {

namespace fs = std::filesystem;

fs::path media_file(const fs::path& dir, std::string_view stem) {
  return dir / (std::string(stem) + "." + std::string(media::kMediaExtension));
}

// One ordinary file name: the blob id cannot reach outside the media directory.
bool plain_file_name(std::string_view blob_id) {
  if (blob_id.empty() || blob_id.find('\0') != std::string_view::npos) return false;
  fs::path path(blob_id);
  // "a/b" and "a/" both split into two components and "/a" has a root, so all three are refused;
  // "a" passes.
  if (path.has_root_path() || std::distance(path.begin(), path.end()) != 1) return false;
  return path != "." && path != "..";
}

}  // namespace

Result<std::vector<MediaEntry>> export_media(const fs::path& dir, const ProfileKey& history_key,
                                             uint64_t limit) {
  std::vector<std::string> stems = media::list_media_stems(dir);
  uint64_t total = 0;
  for (const std::string& stem : stems) {
    std::error_code ec;
    uintmax_t size = fs::file_size(media_file(dir, stem), ec);
    // Sizes are those of the files on disk. One that cannot be read adds nothing, and a total
    // equal to the limit still passes.
    if (!ec) total += size;
  }
  if (total > limit) return base::fail(AppError::backup_too_large(total, limit));

  media::MediaKey key = media::media_key(history_key);
  std::vector<MediaEntry> entries;
  for (std::string& stem : stems) {
    auto opened = media::open_media_file(key, media_file(dir, stem));
    // A file that does not open is left out of the export without failing the rest.
    if (!opened) continue;
    base::ByteView content = opened->content.view();
    entries.push_back({std::move(stem), std::move(opened->name), std::move(opened->mime),
                       base::Bytes(content.begin(), content.end())});
  }
  return entries;
}

Result<MediaImportCounts> import_media(const fs::path& dir, const ProfileKey& history_key,
                                       const DataExport& data) {
  MediaImportCounts counts;
  // Returns before the directory is created, so an import without media leaves the disk untouched.
  if (data.media.empty()) return counts;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(ec);
  media::MediaKey key = media::media_key(history_key);
  for (const MediaEntry& entry : data.media) {
    if (plain_file_name(entry.blob_id) &&
        media::store_media_for_stem(key, dir, entry.blob_id, entry.filename, entry.mime,
                                    entry.payload)) {
      ++counts.stored;
    } else {
      ++counts.skipped;
    }
  }
  return counts;
}

}  // namespace messenger_app::vaultflow
