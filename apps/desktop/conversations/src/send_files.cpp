#include "app_lib/conversations/send_files.h"

#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_list.h"
#include "app_lib/conversations/attachment_staging.h"
#include "app_lib/conversations/attachments.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/texts.h"
#include "refusal.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
namespace picked_content = messenger_app::messaging::picked_content;

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

base::Result<void, std::string> hand_over(Backend& backend, const AttachmentRoute& route,
                                          std::string_view chat_id, std::string_view message_id,
                                          StagedPick pick) {
  if (auto refused = backend.face().texts().send_file(
          *backend.worker, worker_target(route.target), chat_id, route.mailbox, face::kOwnSenderId,
          chat_id, message_id, std::move(pick).hand_over()))
    return base::fail(std::string(*refused));
  return base::ok();
}

}  // namespace

base::Result<AttachmentRoute, std::string> attachment_route(Backend& backend,
                                                            std::string_view chat_id) {
  if (backend.db)
    if (auto gated = contact_media_gate(backend, chat_id)) return base::fail(std::move(*gated));
  std::string mailbox = backend.chat_mailbox(chat_id);
  if (mailbox.empty()) return refusal(kNoRecipientMailbox);
  RelayTarget target = TRY(checked_send_target(backend, mailbox));
  return AttachmentRoute{std::move(target), std::move(mailbox)};
}

std::string voice_send_extension(std::string_view ext) {
  std::string normal = base::ascii_lower(base::trim(ext));
  if (normal == "opus" || normal == "ogg" || normal == "m4a" || normal == "wav") return normal;
  return "webm";
}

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
  const face::HistoryKey* history_key = backend->history_key ? &*backend->history_key : nullptr;
  texts.staging().stage_under(backend->profile_dir);
  auto staged = stage_picked_attachment(texts.staging(), path, app_protected_roots(*backend),
                                        state.picked_files());
  if (!staged) {
    // A file picked but not readable now gets its "Failed" row, as a refused route does; the
    // other refusals name files that are never to be sent, and leave none.
    if (refuses_unreadable_pick(staged.error()))
      texts.record_unstaged_file(*backend->db, history_key, *backend->worker, chat_id,
                                 picked_content::Description{.name = picked_display_name(path)},
                                 retry.value_or(false));
    return base::fail(std::move(staged).error());
  }
  auto sent = texts.send_staged_file(*backend->db, history_key, *backend->worker,
                                     worker_target(backend->relay_target()), chat_id,
                                     std::move(staged).value().hand_over(), retry.value_or(false));
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> send_voice(AppState& state, std::string_view chat_id,
                                           const base::Bytes& bytes, std::string_view ext,
                                           std::optional<bool> retry) {
  const std::string extension = voice_send_extension(ext);
  if (bytes.empty()) return refusal(kEmptyRecording);
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return refusal("locked");
  face::Texts& texts = backend->face().texts();
  texts.staging().stage_under(backend->profile_dir);
  std::optional<face::RelayAttachmentLimit> known_limit;
  if (backend->attachment_limit_cache)
    known_limit = face::RelayAttachmentLimit{.relay = backend->attachment_limit_cache->first,
                                             .bytes = backend->attachment_limit_cache->second};
  auto sent = texts.send_voice(*backend->db, backend->history_key ? &*backend->history_key : nullptr,
                               *backend->worker, worker_target(backend->relay_target()), chat_id,
                               bytes, extension, known_limit, retry.value_or(false));
  if (!sent) return refuse(sent.error());
  return base::ok();
}

namespace {

// The body of the chat's outgoing file row `message_id` that failed or waits for the network.
base::Result<std::string, std::string> unsent_file_body(Backend& backend, std::string_view chat_id,
                                                        std::string_view message_id) {
  auto text =
      backend.face().texts().unsent_row_body(*backend.db, *backend.history_key, chat_id, message_id);
  if (!text || !attachment_name(*text)) return refusal(kNothingToResend);
  return std::move(*text);
}

// The plaintext of the sealed copy of the file row's upload, staged under its name.
base::Result<StagedPick, std::string> staged_uploaded_file(Backend& backend,
                                                           std::string_view message_id,
                                                           std::string_view text) {
  std::string name = attachment_name(text).value_or("");
  const std::optional<std::string> sealed =
      sent_attachment_path(backend.face().texts(), attachments_dir(backend), "out", text);
  if (!sealed) return refusal(kResendFileGone);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    name = "file";

  face::OutgoingStaging& staging = backend.face().texts().staging();
  auto dir = staging.directory();
  if (!dir) return refusal(kResendFileGone);
  // Under the file's own name; a staged file of that name (another send under way) keeps it,
  // and this copy gets the row's id beside it.
  std::filesystem::path staged = *dir / name;
  std::error_code ec;
  if (std::filesystem::exists(staged, ec) || ec) {
    const std::filesystem::path plain(name);
    staged = *dir / (plain.stem().string() + " (" + std::string(message_id) + ")" +
                     plain.extension().string());
  }
  const face::MediaKey key = backend.face().texts().media_key(*backend.history_key);
  if (!backend.face().texts().export_media_file(key, *sealed, staged)) {
    staging.wipe_if_ours(staged);
    return refusal(kResendFileGone);
  }
  return StagedPick(std::move(staged));
}

}  // namespace

base::Result<void, std::string> resend_file(AppState& state, std::string_view chat_id,
                                            std::string_view message_id) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db || !backend->history_key) return refusal("locked");
  backend->face().texts().staging().stage_under(backend->profile_dir);
  // The worker sends a file it keeps under the same id and journal entry; only a file it does
  // not keep is staged from the sealed copy of an earlier upload.
  const std::string body = TRY(unsent_file_body(*backend, chat_id, message_id));
  auto route = TRY(attachment_route(*backend, chat_id));
  auto retried =
      backend->face().texts().retry_msg(*backend->worker, worker_target(route.target), chat_id,
                                        route.mailbox, face::kOwnSenderId, chat_id, message_id);
  if (!retried) return base::ok();
  if (*retried != face::kRefusedNotRetryable) return base::fail(std::string(*retried));
  StagedPick pick = TRY(staged_uploaded_file(*backend, message_id, body));
  return hand_over(*backend, route, chat_id, message_id, std::move(pick));
}

base::Result<std::string, std::string> save_voice(AppState& state, std::string_view b64,
                                                  std::string_view ext) {
  auto backend = state.lock();
  if (!backend->worker) return refusal("locked");
  auto bytes = base::from_base64(b64);
  if (!bytes) return refusal(kBadBase64);
  face::OutgoingStaging& staging = backend->face().texts().staging();
  staging.stage_under(backend->profile_dir);
  auto written = staging.write_voice(*bytes, voice_save_extension(ext));
  if (!written) return base::fail(base::display(written.error()));
  return std::string(kStagedVoicePrefix) + written->filename().string();
}

std::string picked_file_name(std::string_view path) {
  return picked_content::provider_name(base::trim(path)).value_or("");
}

}  // namespace app_lib
