/*
 * Keeps an encrypted copy of an outgoing file in the media directory, so that its message can be
 * sent again without the picked file. The copy's path is derived from the message id alone, which
 * is how the functions here find the same file with no stored path.
 */
#include "messenger_app/worker/kept_file.h"

#include <string>

#include "core_policy/attachment.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/media/mime_types.h"
#include "messenger_app/media/outgoing_staging.h"
#include "picked_content/picked_content.h"

namespace messenger_app::runtime::kept_file {

namespace {

// The prefix keeps these names apart from blob ids, which name files in the same directory.
std::string media_name(std::string_view message_id) {
  return "outgoing-file:" + std::string(message_id);
}

std::filesystem::path path_of(const std::filesystem::path& media_dir,
                              std::string_view message_id) {
  return media::media_path(media_dir, media_name(message_id));
}

}  // namespace

bool keep(const messaging::HistoryKey& history_key, const std::filesystem::path& media_dir,
          std::string_view message_id, std::string_view reference) {
  namespace picked = ::picked_content;
  auto source = picked::open_source(reference);
  if (!source) return false;
  // The read is bounded by the outbound limit, so a source that read_bounded refuses is not kept
  // at all, rather than kept in part.
  auto bytes =
      picked::read_bounded(std::move(source->file), core_policy::attachment::kDefaultOutboundLimit);
  if (!bytes) return false;
  const std::string& name = source->name;
  return media::store_media_file(media::media_key(history_key), media_dir, media_name(message_id),
                                 name, media::mime_from_name(name), *bytes)
      .has_value();
}

bool kept(const std::filesystem::path& media_dir, std::string_view message_id) {
  std::error_code ec;
  // A lookup error counts as not kept, and nothing is decrypted here.
  return std::filesystem::is_regular_file(path_of(media_dir, message_id), ec);
}

std::optional<OutgoingFile> stage(const messaging::HistoryKey& history_key,
                                  const std::filesystem::path& media_dir,
                                  std::string_view message_id) {
  auto opened = media::open_media_file(media::media_key(history_key), path_of(media_dir, message_id));
  if (!opened) return std::nullopt;
  auto staged = media::stage_outgoing_bytes(opened->name, opened->content.view());
  if (!staged) return std::nullopt;
  return OutgoingFile(std::move(*staged));
}

void forget(const std::filesystem::path& media_dir, std::string_view message_id) {
  std::error_code ec;
  // The error code keeps a missing file or a failed removal from throwing.
  std::filesystem::remove(path_of(media_dir, message_id), ec);
}

}  // namespace messenger_app::runtime::kept_file
