// The core's own texts and files (one-to-one sends, their retries and deletes, attachments, the
// mail fetch, the key publication): each operation is the core's function of the same name, but
// send_or_wait, the send job's attempt.
#include "families.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/bundle_replacement.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/publication/key_publication.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;

// Most methods pass straight through to the messaging and media functions. send_or_wait and
// poll_account_and_route do more: they build the session cache, the handlers and the round that
// the core's functions need, and let them go when the call ends.
class CoreTexts final : public Texts {
 public:
  messaging::Result<std::vector<messenger_store::ChatThreadRow>> visible_chat_threads(
      EncryptedDb& db) override {
    return messaging::visible_chat_threads(db);
  }
  messaging::Result<uint64_t> mirror_contact_trust_to_threads(
      EncryptedDb& db, std::string_view contact_id, std::string_view trust_state) override {
    return messaging::mirror_contact_trust_to_threads(db, contact_id, trust_state);
  }
  std::map<std::string, std::string> outgoing_reasons(
      EncryptedDb& db, std::span<const std::string> message_ids) override {
    return messaging::outgoing_reasons(db, message_ids);
  }

  std::optional<std::string> last_failed_attachment_row(EncryptedDb& db,
                                                        const messaging::HistoryKey& history_key,
                                                        std::string_view chat_id) override {
    return messaging::last_failed_attachment_row(db, history_key, chat_id);
  }

  // The key is a pointer here but a reference in the exports below, so a caller may have none to
  // give; a null is passed on as it is, without a check.
  MediaResult<Preview> inline_preview(const MediaKey* key,
                                      const std::filesystem::path& media_file) override {
    return media::inline_preview(key, media_file);
  }
  MediaResult<void> export_media_file(const MediaKey& key, const std::filesystem::path& media_file,
                                      const std::filesystem::path& destination) override {
    return media::export_media_file(key, media_file, destination);
  }
  // Takes the descriptor by value and moves it on, so the caller gives up ownership even when the
  // export fails, and must not use or close it afterwards.
  MediaResult<void> export_media_to_open_document(const MediaKey& key,
                                                  const std::filesystem::path& media_file,
                                                  base::UniqueFd document) override {
    return media::export_media_to_open_document(key, media_file, std::move(document));
  }

  messaging::Result<messaging::ChatStatus> send_or_wait(
      EncryptedDb& db, const messaging::HistoryKey& history_key,
      const messenger_relay_client::TransportConfig& transport, const SendJob& job) override {
    // A new cache for each attempt, destroyed on return. Two attempts at the same job therefore
    // share no cached session: the second starts with an empty cache, just as the first did.
    messaging::SessionCache sessions;
    return messaging::cached_send_with(db, history_key, transport, sessions, job);
  }
  messaging::Result<size_t> poll_account_and_route(
      EncryptedDb& db, const messaging::HistoryKey& history_key,
      const messenger_relay_client::TransportConfig& transport) override {
    // Kept as a named local so that the handlers outlive the round, whether the round copies them
    // or only refers to them.
    const auto handlers = messaging::poll_handlers();
    // The fields are named in the order PollRound declares them, which the language requires, so a
    // new one must go in its proper place. No attachments directory is given, and stop is left at
    // its default because this method has no stop argument to pass: a caller cannot interrupt the
    // fetch through it.
    return messaging::poll_account_and_route(messaging::PollRound{.db = db,
                                                                  .history_key = history_key,
                                                                  .transport = transport,
                                                                  .relay_url = "",
                                                                  .attachments_dir = std::nullopt,
                                                                  .handlers = handlers,
                                                                  .stop = {}});
  }

  // No history key is needed here, unlike the send and the fetch; the mailbox is a view that must
  // stay valid during the call.
  messaging::Result<void> cached_publish(EncryptedDb& db,
                                         const messenger_relay_client::TransportConfig& transport,
                                         std::string_view mailbox) override {
    return messaging::cached_publish(db, transport, mailbox);
  }
  messaging::Result<void> mark_bundle_replacement_pending(EncryptedDb& db) override {
    return messaging::mark_bundle_replacement_pending(db);
  }
  // note_key_changed is passed on by reference, so it must stay alive at least until this returns.
  messaging::Result<void> accept_changed_identity(EncryptedDb& db, std::string_view contact_id,
                                                  const messaging::NoteKeyChanged& note_key_changed) override {
    return messaging::accept_changed_identity(db, contact_id, note_key_changed);
  }
};

}  // namespace

// One object for the whole process, built at the first call. Since it has no fields, threads that
// share it contend only over the store and files they pass in.
Texts& core_texts() {
  static CoreTexts family;
  return family;
}

}  // namespace messenger_app::face
