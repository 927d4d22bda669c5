/*
 * Sends picked files and voice recordings to a chat, sends a stored file again, and writes a
 * recording out for saving. The four operations that take AppState keep the handle from
 * state.lock() until they return, and answer "locked" when a part of the open profile they need is
 * absent. They point the staging area at the profile directory before anything is staged, hand the
 * work to face::Texts or its staging, and turn failures into refusal strings.
 */
#include "app_lib/conversations/send_files.h"

#include "app_lib/app_state.h"
#include "app_lib/conversations/attachment_staging.h"
#include "app_lib/conversations/attachments.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/texts.h"
#include "picked_content/picked_content.h"
#include "refusal.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// Compares ranges directly, so the locale has no say and a byte above 127 is simply false, where
// std::isalnum on a negative char would be undefined.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Picks from a closed list after trimming and lowering: " OGG " gives "ogg", while "mp3" and an
// empty string both give "webm".
std::string voice_send_extension(std::string_view ext) {
  std::string normal = base::ascii_lower(base::trim(ext));
  if (normal == "opus" || normal == "ogg" || normal == "m4a" || normal == "wav") return normal;
  return "webm";
}

// Filters instead of matching a list, since the result becomes part of a file name: dots and
// separators are dropped and case is kept. "../WaV" gives "WaV", "matroska" stops at "matro", and
// "--" leaves nothing, so it gives "webm".
std::string voice_save_extension(std::string_view ext) {
  std::string kept;
  for (char c : ext) {
    if (kept.size() == 5) break;
    if (ascii_alnum(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string("webm") : kept;
}

base::Result<void, std::string> send_file(AppState& state, std::string_view chat_id,
                                          std::string_view path, std::optional<bool> retry) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return refusal("locked");
  face::Texts& texts = backend->face().texts();
  // May be null: a missing history key does not stop a first send, though resend_file refuses
  // without one. The pointer leads into the backend, so it is good only while the handle is held.
  const face::HistoryKey* history_key = backend->history_key ? &*backend->history_key : nullptr;
  texts.staging().stage_under(backend->profile_dir);
  auto staged = stage_picked_attachment(texts.staging(), path, app_protected_roots(*backend),
                                        state.picked_files());
  if (!staged) {
    // A file picked but not readable now gets its "Failed" row, as a refused route does; the
    // other refusals name files that are never to be sent, and leave none.
    if (refuses_unreadable_pick(staged.error()))
      texts.record_unstaged_file(*backend->db, history_key, *backend->worker, chat_id,
                                 face::FileDescription{.name = picked_display_name(path)},
                                 retry.value_or(false));
    // The error is still read above to decide on the row, so it is moved out only here.
    return base::fail(std::move(staged).error());
  }
  // hand_over() passes the staged file on to the send, so the end of `staged` no longer wipes a
  // copy. An absent retry counts as false.
  auto sent =
      texts.send_staged_file(*backend->db, history_key, *backend->worker, backend->onion_proxy(),
                             chat_id, std::move(staged).value().hand_over(), retry.value_or(false));
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> send_voice(AppState& state, std::string_view chat_id,
                                           const base::Bytes& bytes, std::string_view ext,
                                           std::optional<bool> retry) {
  const std::string extension = voice_send_extension(ext);
  // Checked before the lock, so an empty recording gets this answer even from a locked profile.
  if (bytes.empty()) return refusal(kEmptyRecording);
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return refusal("locked");
  face::Texts& texts = backend->face().texts();
  texts.staging().stage_under(backend->profile_dir);
  // Stays empty when no limit is cached. Otherwise the number travels with the relay it belongs
  // to.
  std::optional<face::RelayAttachmentLimit> known_limit;
  if (backend->attachment_limit_cache)
    known_limit = face::RelayAttachmentLimit{.relay = backend->attachment_limit_cache->first,
                                             .bytes = backend->attachment_limit_cache->second};
  auto sent = texts.send_voice(
      *backend->db, backend->history_key ? &*backend->history_key : nullptr, *backend->worker,
      backend->onion_proxy(), chat_id, bytes, extension, known_limit, retry.value_or(false));
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> resend_file(AppState& state, std::string_view chat_id,
                                            std::string_view message_id) {
  auto backend = state.lock();
  // The history key is dereferenced below, so here its absence is a refusal.
  if (!backend->worker || !backend->db || !backend->history_key) return refusal("locked");
  face::Texts& texts = backend->face().texts();
  texts.staging().stage_under(backend->profile_dir);
  auto resent =
      texts.resend_file(*backend->db, *backend->history_key, *backend->worker,
                        backend->onion_proxy(), attachments_dir(*backend), chat_id, message_id);
  if (!resent) return refuse(resent.error());
  return base::ok();
}

base::Result<std::string, std::string> save_voice(AppState& state, std::string_view b64,
                                                  std::string_view ext) {
  auto backend = state.lock();
  if (!backend->worker) return refusal("locked");
  // Decoded after the lock check, so bad base64 sent to a locked profile answers "locked".
  auto bytes = base::from_base64(b64);
  if (!bytes) return refusal(kBadBase64);
  face::OutgoingStaging& staging = backend->face().texts().staging();
  staging.stage_under(backend->profile_dir);
  auto written = staging.write_voice(*bytes, voice_save_extension(ext));
  if (!written) return base::fail(base::display(written.error()));
  // Only the prefix and the file name go back to the caller; the staging directory is left out.
  return std::string(kStagedVoicePrefix) + written->filename().string();
}

// Gives an empty string when provider_name finds no name for the trimmed path.
std::string picked_file_name(std::string_view path) {
  return picked_content::provider_name(base::trim(path)).value_or("");
}

}  // namespace app_lib
