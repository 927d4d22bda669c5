// The core's own texts and files (one-to-one sends, their retries and deletes, a chat's
// disappearing messages, attachments, the mail fetch, the key publication): each operation is the
// core's function of the same name, but send_or_wait, the send job's attempt, and the one-call send
// and retry of a text, which settle here what the worker is handed (sends.h).
#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "chat_history.h"
#include "chat_list.h"
#include "core_policy/attachment.h"
#include "json/members.h"
#include "messenger_app/core/families.h"
#include "messenger_app/core/sends.h"
#include "messenger_app/cover/poll_jitter.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/group_membership/member_removal.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/media/inline_preview.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/attachment_file.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/bundle_replacement.h"
#include "messenger_app/messaging/changed_identity.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"
#include "messenger_store/staging.h"
#include "picked_content/picked_content.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;
namespace store = messenger_store;

// The page's words of a media file's failures are the core's own, and so are its limit of a text
// and the magic that opens an attachment's payload.
static_assert(display(MediaError::Format) == media::display(media::MediaError::Format));
static_assert(display(MediaError::Io) == media::display(media::MediaError::Io));
// send_text_through measures a text against the face's limit before the worker sees it. With
// unequal limits a text could pass here and fail later in the core, or be refused here although
// the core would take it.
static_assert(kMaxSealedPlaintext == messaging::kMaxSealedPlaintext);
// attachment_body recognises a row by the face's magic, and staged_upload cuts off exactly its
// length before it parses the descriptor. A difference of one byte from the core's magic would
// make file rows look like texts.
static_assert(kAttachmentMagic == messaging::kAttachmentMagic);

// The switch has no default label, so a compiler that warns of unhandled enumerators can point
// here when one is added. NotStored leaves by `break` and shares the final return with a value
// outside the enum.
Deletion deletion_to_face(runtime::send_record::Deletion deletion) {
  switch (deletion) {
    case runtime::send_record::Deletion::NeverSent:
      return Deletion::NeverSent;
    case runtime::send_record::Deletion::ThisDeviceOnly:
      return Deletion::ThisDeviceOnly;
    case runtime::send_record::Deletion::NotStored:
      break;
  }
  return Deletion::NotStored;
}

// A chat's time-to-live: "ttl:{chat id}", seconds as signed decimal text.
std::string ttl_key(std::string_view chat_id) {
  return std::string(store::kChatTtlPrefix).append(chat_id);
}
// The key holds the chat's read mark as decimal text in milliseconds. mark_read parses the old
// value from it and writes the new one in its place.
std::string read_mark_key(std::string_view chat_id) {
  return std::string(messenger_store::kReadMarkPrefix) + std::string(chat_id);
}

// Milliseconds since 1970 at the present moment, within int64.
int64_t read_mark_now() {
  const uint64_t now = base::unix_millis();
  // The comparison is made while the value is still unsigned. A clock of 1,700,000,000,000 passes
  // unchanged, while 2^63 becomes 2^63 - 1; cast first, it would turn into a negative mark, and
  // every inbound message would count as newer.
  return now > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                             : int64_t(now);
}

// Returns a Failure and not an Error, so the same helper can end methods whose results differ: a
// bool in mark_read, nothing in set_thread_ttl, a count in purge_expired.
base::Failure<Error> texts_store_failure(const store::StoreError& error) {
  return base::fail(Error{.kind = TextsError::Store, .detail = store::display(error)});
}

// Format is the one error kept apart; whatever else the media functions report reads as Io.
MediaError media_error_to_face(media::MediaError error) {
  return error == media::MediaError::Format ? MediaError::Format : MediaError::Io;
}

AttachmentState attachment_state_to_face(core_policy::attachment::AttachmentUiState state) {
  using core_policy::attachment::AttachmentUiState;
  switch (state) {
    case AttachmentUiState::Unavailable:
      return AttachmentState::Unavailable;
    case AttachmentUiState::Refused:
      return AttachmentState::Refused;
    case AttachmentUiState::Unchecked:
      return AttachmentState::Unchecked;
    case AttachmentUiState::Inline:
      return AttachmentState::Inline;
  }
  // Reached only by a value outside the four cases above. It reads as Unavailable, so an unknown
  // state is never shown as an inline picture.
  return AttachmentState::Unavailable;
}

// The preview is taken by value so that its content, which may be large, is moved to the face's
// type and not copied.
std::variant<PreviewShown, PreviewNotShown> preview_to_face(media::Preview preview) {
  if (auto* shown = std::get_if<media::PreviewShown>(&preview))
    return PreviewShown{.mime = std::move(shown->mime), .content = std::move(shown->content)};
  // With PreviewShown ruled out, std::get takes the other alternative. Were the variant to gain a
  // third, this line would throw std::bad_variant_access, so such a change needs a branch here.
  const auto& not_shown = std::get<media::PreviewNotShown>(preview);
  return PreviewNotShown{.state = attachment_state_to_face(not_shown.state),
                         .reason_code = not_shown.reason_code};
}

// Copies each field and leaves the face's job as it was, so the caller can use the same job for
// another attempt.
messaging::SendJob send_job_from_face(const SendJob& job) {
  return {.relay_base = job.relay_base,
          .sender_id = job.sender_id,
          .message = {.contact_id = job.message.contact_id,
                      .contact_mailbox = job.message.contact_mailbox,
                      .chat_id = job.message.chat_id,
                      .message_id = job.message.message_id,
                      .text = job.message.text}};
}

base::Result<void, MediaError> media_answer_to_face(media::Result<void> answer) {
  if (!answer) return base::fail(media_error_to_face(answer.error()));
  return base::ok();
}

// Code that knows only the face's name for the staging directory has to look in the same place the
// media functions write to.
static_assert(kStagingDirName == media::kStagingDirName);

// Keeps no path of its own. stage_under hands the private directory to the media functions, and
// later calls such as directory() name no directory at all, so the location is state shared by
// everything that stages files, not a property of this object.
class CoreOutgoingStaging final : public OutgoingStaging {
 public:
  void stage_under(const std::filesystem::path& private_dir) override {
    media::stage_under(private_dir);
  }
  base::IoResult<std::filesystem::path> directory() override { return media::outgoing_voice_dir(); }
  base::IoResult<std::filesystem::path> copy_in(const std::filesystem::path& source) override {
    return media::stage_outgoing_copy(source);
  }
  base::IoResult<std::filesystem::path> write_voice(base::ByteView bytes,
                                                    std::string_view extension) override {
    return media::write_outgoing_voice(bytes, extension);
  }
  std::optional<std::filesystem::path> staged_voice(std::string_view name) override {
    return media::staged_voice(name);
  }
  // Ties the staged path to the function that wipes it. From here on the owner of the OutgoingFile
  // decides how long the copy lives, and an early return that drops the object wipes the copy as
  // well.
  OutgoingFile hold(std::filesystem::path staged) override {
    return OutgoingFile(std::move(staged), &media::wipe_outgoing_temp_if_ours);
  }
  void wipe_if_ours(const std::filesystem::path& path) override {
    media::wipe_outgoing_temp_if_ours(path);
  }
  void wipe_under(const std::filesystem::path& private_dir) override {
    media::wipe_staging_under(private_dir);
  }
  void wipe_everything() override { media::wipe_every_staging_dir(); }
};

// Gives the kind and, where there is more to tell, a detail. Most callers leave the detail empty
// because the kind alone says what went wrong.
base::Failure<Error> refused(TextsError kind, std::string detail = {}) {
  return base::fail(Error{.kind = kind, .detail = std::move(detail)});
}

// A messaging failure in the core's words: Store when the store failed, else Refused.
Error text_messaging_failure(const messaging::MessagingError& error) {
  return Error{.kind = error.kind == messaging::MessagingError::Kind::Store ? TextsError::Store
                                                                            : TextsError::Refused,
               .detail = messaging::debug(error)};
}

// Whether the profile's network set-up names a registry whose relay list the worker fetches
// before it takes any job; a record that does not read names none.
bool registry_named(Session& session, Profile& profile) {
  auto lan = session.first_contact().stored_lan_config(profile);
  // The first test guards the dereference: a set-up that could not be read ends the expression
  // before registry_url is touched.
  return lan && !base::blank(lan->registry_url);
}

// Whether the profile's own job refused with `refusal` goes on the plain route instead: only the
// want of a relay is made up for, where a registry is named (a rotation still being recovered
// holds the job).
bool plain_route_stands_in(Session& session, Profile& profile, const Error& refusal) {
  // The `kind` field also carries errors of other families, DevicesError among them, so the
  // enumerator is wrapped in the field's own type before the comparison. This test comes first, so
  // the stored network set-up is read only for a missing relay.
  return refusal.kind == decltype(Error::kind)(TextsError::NoRelay) &&
         registry_named(session, profile);
}

// Where a send and its recipient are settled: the relay it goes through and the mailbox.
struct SettledSend {
  RelayTarget target;
  std::string mailbox;
};

// A contact whose request is still unanswered becomes "Unverified" with its first message, on
// the contact and its threads together.
base::Result<void, Error> settle_contact_trust(Profile& profile, std::string_view contact_id) {
  // Two layers are unpacked here. A failed read is ContactRead, but a contact with no trust
  // recorded holds an empty optional, which differs from kTrustPendingInbound and so returns ok
  // with nothing written.
  auto trust = store::get_crypto_contact_trust(db_of(profile), contact_id);
  if (!trust) return refused(TextsError::ContactRead);
  if (*trust != store::kTrustPendingInbound) return base::ok();
  // The transaction opens before the first write because the trust is kept in two places. Written
  // separately, a failure in between could leave the contact unverified while its threads still
  // showed a pending request.
  auto tx = db_of(profile).immediate_tx();
  if (!tx) return refused(TextsError::ContactWrite);
  // The && chain stops at the first failure. If the contact is written but the mirroring to the
  // threads fails, commit is never reached and the caller gets ContactWrite.
  bool written =
      store::set_crypto_contact_trust(db_of(profile), contact_id, store::kTrustUnverified, false)
          .has_value() &&
      messaging::mirror_contact_trust_to_threads(db_of(profile), contact_id,
                                                 store::kTrustUnverified)
          .has_value() &&
      tx->commit().has_value();
  if (!written) return refused(TextsError::ContactWrite);
  return base::ok();
}

// The chat's mailbox and the relay a send to it goes through.
base::Result<SettledSend, Error> settle_route(Session& session, Profile& profile,
                                              const RelayTarget& network,
                                              std::string_view chat_id) {
  std::string mailbox = store::get_text(db_of(profile), store::contact_mailbox_key(chat_id));
  // get_text answers with a plain string, so an empty one stands for having no mailbox to send to.
  // The test must precede send_target, which chooses the relay by the mailbox.
  if (mailbox.empty()) return refused(TextsError::NoRecipientMailbox);
  RelayTarget target = TRY(send_target(session, profile, network, mailbox));
  return SettledSend{.target = std::move(target), .mailbox = std::move(mailbox)};
}

// Where a chat's file goes, once its contact's request was answered.
base::Result<SettledSend, Error> settle_file_route(Session& session, Profile& profile,
                                                   const RelayTarget& network,
                                                   std::string_view chat_id) {
  auto trust = session.contacts().contact_trust(profile, chat_id);
  // Files and calls part ways with texts here. settle_send lifts a pending contact to unverified
  // on the person's first message, while this path changes nothing and refuses until the request
  // was answered. A trust that cannot be read does not stop the send at this point; settle_route
  // still has to find a mailbox.
  if (trust && *trust == kTrustPendingInbound) return refused(TextsError::MediaNeedsApproval);
  return settle_route(session, profile, network, chat_id);
}

// The id of a file's row: on a retry the chat's last failed attachment row's, which the send
// takes over, else a new one.
std::string attachment_id(Texts& posts, Profile& profile, const HistoryKey* history_key,
                          std::string_view chat_id, bool retry) {
  // Finding the failed row takes the history key, so a retry without one gets a new id, just like
  // a retry in a chat that has no failed attachment. With a row found, the send reuses its id and
  // the chat does not gain a second entry for the same file.
  if (retry && history_key)
    if (auto failed = posts.last_failed_attachment_row(profile, *history_key, chat_id))
      return std::move(*failed);
  return messaging::envelope_id::new_message_id();
}

// A chat's id is its contact's id.
base::Result<SettledSend, Error> settle_send(Session& session, Profile& profile,
                                             const RelayTarget& network, std::string_view chat_id) {
  // The route is settled before the trust is touched. A text refused for want of a mailbox or a
  // relay therefore leaves the contact's request pending, and only a send that can really go out
  // changes it.
  SettledSend settled = TRY(settle_route(session, profile, network, chat_id));
  TRY(settle_contact_trust(profile, chat_id));
  return settled;
}

// A recording bound for the settled route: refused when larger than its relay takes (the limit
// known of that relay, else the default), else written into the staging under `extension`.
base::Result<OutgoingFile, Error> staged_voice(Texts& posts, const SettledSend& route,
                                               base::ByteView recording, std::string_view extension,
                                               const std::optional<RelayAttachmentLimit>& known) {
  // Stays empty unless the known limit belongs to the very relay this send goes through. A limit
  // learnt from one relay says nothing about another: after a change of relay the old number is
  // ignored and the default decides, until a limit for the new one is passed in.
  std::optional<uint64_t> limit;
  if (known && known->relay == route.target.relay) limit = known->bytes;
  // The size is checked before anything is written, so a refused recording never reaches the disk.
  // The kind tells the page which limit was exceeded: the relay's own when one was known, else the
  // general one.
  if (!core_policy::attachment::refuse_oversize_outbound(limit, recording.size()))
    return refused(limit ? TextsError::VoiceOverRelayLimit : TextsError::VoiceOverMessageLimit);
  auto written = posts.staging().write_voice(recording, extension);
  if (!written)
    return refused(TextsError::VoiceNotWritten, std::string(base::display(written.error())));
  // The voice file is plain until the worker has sealed it, so it is put under an owner at once; a
  // caller that fails later wipes it by dropping the result.
  return posts.staging().hold(std::move(*written));
}

// The body, opened under the history key, of the chat's outgoing row `message_id` while it is
// "Failed" or waits for the network; nothing for any other row, one of another chat, or a body
// that does not open.
std::optional<std::string> unsent_row_body(Profile& profile, const HistoryKey& history_key,
                                           std::string_view chat_id, std::string_view message_id) {
  // The tests go from the outside in: the read, then the row, then its fields, and each one guards
  // the dereference after it. A failed read gives the same empty answer as a missing row, and the
  // caller turns both into NothingToResend.
  auto row = store::chat_message_in(db_of(profile), chat_id, message_id);
  if (!row || !*row || (*row)->direction != "out" ||
      ((*row)->status != store::kStatusFailed && (*row)->status != store::kStatusWaitingForNetwork))
    return std::nullopt;
  auto body = messaging::decrypt_history(history_key, (*row)->encrypted_body_blob);
  if (!body) return std::nullopt;
  // Makes a string of its own because `body`, whose memory the view points into, is gone when the
  // function returns.
  return std::string(base::as_text(body->view()));
}

// Whether a row body is an attachment's: its descriptor after the magic (whether or not the
// descriptor reads), or the older bracketed form, which rows written before the descriptor keep.
bool attachment_body(std::string_view body) {
  return body.starts_with(kAttachmentMagic) || messaging::bracketed_attachment(body);
}

// The sealed copy of an outgoing file row's earlier upload (its descriptor's blob id in the
// attachment directory `media_dir`) opened into the staging under the row's file name (a name
// that is no plain file name is "file"), or beside a staged file of that name (another send
// under way) as "name (message id).ext"; ResendFileGone when there is no such copy or it does
// not open. The descriptor is read as leniently as the row is shown: only the two names count.
base::Result<OutgoingFile, Error> staged_upload(Texts& posts, const HistoryKey& history_key,
                                                const std::filesystem::path& media_dir,
                                                std::string_view message_id,
                                                std::string_view body) {
  namespace fs = std::filesystem;
  // Stays empty for the bracketed form. Such a row passes attachment_body and may still be retried
  // by the worker, but it names no sealed copy, so it ends a few lines further down with
  // ResendFileGone.
  std::optional<wire_json::Members> descriptor;
  if (body.starts_with(kAttachmentMagic))
    descriptor = wire_json::Members::of(body.substr(kAttachmentMagic.size()));
  const std::string blob_id = descriptor ? descriptor->string("blob_id").value_or("") : "";
  // This return also covers a missing descriptor, which yields an empty blob id. The
  // `descriptor->` below depends on it, so the check must stay ahead of the file name.
  if (blob_id.empty()) return refused(TextsError::ResendFileGone);
  const fs::path sealed = posts.media_path(media_dir, blob_id);
  std::error_code ec;
  // The error code overload keeps the file system from throwing; a path that cannot be examined
  // counts as no copy, like one that names a directory.
  if (!fs::is_regular_file(sealed, ec)) return refused(TextsError::ResendFileGone);

  std::string name(base::trim(descriptor->string("filename").value_or("")));
  // The name is joined to the staging directory, so it must be one plain path component. With a
  // '/' the result could lie in another directory, and "." or ".." would name a directory and not
  // a file. For example "report.pdf" is kept, while "a/report.pdf" becomes "file".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    name = "file";
  OutgoingStaging& staging = posts.staging();
  auto dir = staging.directory();
  if (!dir) return refused(TextsError::ResendFileGone);
  fs::path staged = *dir / name;
  // An error while looking counts as a name already taken, so a file that may belong to another
  // send is not written over.
  if (fs::exists(staged, ec) || ec) {
    const fs::path plain(name);
    // The message id goes between stem and extension, so the file keeps its type. With the id
    // "m1", "report.pdf" becomes "report (m1).pdf", and "file", which has no extension, becomes
    // "file (m1)".
    staged = *dir / (plain.stem().string() + " (" + std::string(message_id) + ")" +
                     plain.extension().string());
  }
  // An export that fails midway may have left part of the opened file behind. No OutgoingFile owns
  // the path yet, so it is wiped by hand before the refusal.
  if (!posts.export_media_file(posts.media_key(history_key), sealed, staged)) {
    staging.wipe_if_ours(staged);
    return refused(TextsError::ResendFileGone);
  }
  return staging.hold(std::move(staged));
}

// A Refusal is empty when the worker accepted the job and carries the reason otherwise. Success
// here means that the job was handed over, not that the message has been delivered; the outcome
// shows later in the row's status.
base::Result<void, Error> posted(Refusal refusal) {
  if (refusal) return refused(TextsError::Refused, std::string(*refusal));
  return base::ok();
}

// Works on two levels. The public sends, syncs and publications pass `*this` and the core's
// session to the `..._through` functions, which settle relay, trust and ids; those call back the
// methods that take a Worker and a RelayTarget, which only convert arguments and post the job.
// Since the `..._through` functions see just a Texts&, they run equally over another
// implementation.
class CoreTexts final : public Texts {
 public:
  OutgoingStaging& staging() override {
    static CoreOutgoingStaging staging;
    return staging;
  }
  std::string new_message_id() override { return messaging::envelope_id::new_message_id(); }
  std::chrono::seconds fetch_wait() override {
    return std::chrono::seconds(cover::jittered_poll_secs());
  }
  MediaKey media_key(const HistoryKey& history_key) override {
    return media::media_key(history_key);
  }
  std::filesystem::path media_path(const std::filesystem::path& dir,
                                   std::string_view media_name) override {
    return media::media_path(dir, media_name);
  }
  base::Result<std::vector<ChatListEntry>, Error> list_chats(
      Profile& profile, const HistoryKey* history_key) override {
    return with_face_error(list_chat_entries(profile, history_key), text_messaging_failure);
  }
  base::Result<std::vector<std::string>, Error> searchable_chats(Profile& profile) override {
    // A failure to read either the threads or the groups fails the whole list; a shortened list
    // would pass unnoticed as a search that found nothing. Blocked contacts and groups the profile
    // has left are passed over.
    auto threads = messaging::visible_chat_threads(db_of(profile));
    if (!threads) return refused(TextsError::Store, messaging::debug(threads.error()));
    std::vector<std::string> chats;
    for (store::ChatThreadRow& thread : *threads)
      if (thread.trust_state != store::kTrustBlocked) chats.push_back(std::move(thread.chat_id));
    auto groups = store::list_groups(db_of(profile));
    if (!groups) return refused(TextsError::Store, store::display(groups.error()));
    // Group ids are turned into chat ids here, which recent_messages relies on when it asks
    // chat_kind whether an entry of the list is a group.
    for (const store::GroupListItem& group : *groups)
      if (!core_groups().has_left(profile, group.group_id))
        chats.push_back(store::chat_id_of(store::ChatKind::Group, group.group_id));
    return chats;
  }
  base::Result<std::vector<SealedMessage>, Error> recent_messages(
      Profile& profile, std::span<const std::string> chat_ids, std::optional<SearchCursor> before,
      size_t limit) override {
    // The cursor is a pair because several rows can share one created_at; the rowid then tells
    // where the previous page ended. Each message returned carries the same pair as its `place`,
    // so a caller can give the place of the last one as the next `before`.
    std::optional<store::HistoryCursor> cursor;
    if (before) cursor = store::HistoryCursor{before->created_at, before->rowid};
    auto rows = store::list_recent_message_bodies(db_of(profile), chat_ids, cursor, limit);
    if (!rows) return refused(TextsError::Store, store::display(rows.error()));
    // A group's received messages name their authors beside the rows, as its history reads them.
    std::vector<std::string> group_messages;
    // chat_index is a position in the `chat_ids` that the query was given, so it must be resolved
    // against that same span. Only received messages of groups are gathered, and when there are
    // none the lookup of authors is skipped entirely.
    for (const store::RecentMessageBody& row : *rows)
      if (row.direction == "in" &&
          store::chat_kind(chat_ids[row.chat_index]) == store::ChatKind::Group)
        group_messages.push_back(row.message_id);
    const std::map<std::string, std::string> authors =
        group_messages.empty() ? std::map<std::string, std::string>()
                               : core_groups().message_authors(profile, group_messages);
    std::vector<SealedMessage> messages;
    messages.reserve(rows->size());
    for (store::RecentMessageBody& row : *rows) {
      auto author = authors.find(row.message_id);
      // The bodies stay sealed, and open_message_body opens them one at a time with the history
      // key. A message without an entry in `authors`, such as an own or a one-to-one one, gets an
      // empty author.
      messages.push_back({.chat_index = row.chat_index,
                          .timestamp = row.timestamp_bucket,
                          .sealed_body = std::move(row.encrypted_body_blob),
                          .place = {.created_at = row.created_at, .rowid = row.rowid},
                          .direction = std::move(row.direction),
                          .author = author == authors.end() ? "" : author->second});
    }
    return messages;
  }
  base::Result<std::vector<HistoryMessage>, Error> chat_messages(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      const HistoryDecoding& decoding) override {
    // The result of the row query goes to history_of_rows as it is, a failure included. The three
    // ways of reading a chat thus differ only in the rows they choose and share the decoding and
    // the errors.
    return history_of_rows(profile, history_key, chat_id,
                           store::list_chat_messages(db_of(profile), chat_id), decoding);
  }
  base::Result<std::vector<HistoryMessage>, Error> chat_messages_page(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::optional<std::string_view> before, uint64_t limit,
      const HistoryDecoding& decoding) override {
    // The limit is capped as a 64-bit number and narrowed afterwards. On a platform with a 32-bit
    // size_t, a limit of 2^32 + 5 cast first would shrink to 5, whereas this order gives the full
    // kMaxHistoryPage.
    const size_t page = size_t(std::min<uint64_t>(limit, store::kMaxHistoryPage));
    return history_of_rows(profile, history_key, chat_id,
                           store::list_chat_messages_page(db_of(profile), chat_id, before, page),
                           decoding);
  }
  base::Result<std::vector<HistoryMessage>, Error> chat_messages_by_id(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::span<const std::string> message_ids, const HistoryDecoding& decoding) override {
    return history_of_rows(profile, history_key, chat_id,
                           chat_rows_by_id(db_of(profile), chat_id, message_ids), decoding);
  }
  std::optional<std::string> open_message_body(const HistoryKey& history_key,
                                               base::ByteView sealed_body) override {
    auto plain = messaging::decrypt_history(history_key, sealed_body);
    if (!plain) return std::nullopt;
    // A body that opens but is not valid UTF-8 is repaired and still shown; nullopt means only
    // that the key did not open it.
    return base::lossy_utf8(base::as_text(plain->view()));
  }
  base::Result<void, Error> open_chat_thread(Profile& profile, std::string_view chat_id,
                                             std::string_view mailbox) override {
    EncryptedDb& db = db_of(profile);
    auto trust = store::get_crypto_contact_trust(db, chat_id);
    if (!trust) return refused(TextsError::Store, store::display(trust.error()));
    // A thread repeats its contact's trust. For a contact with no trust recorded the thread starts
    // as unverified.
    const std::string thread_trust = trust->value_or(std::string(store::kTrustUnverified));
    // The chat id is passed twice because a one-to-one chat and its contact share one id.
    if (auto put = store::put_chat_thread(db, chat_id, chat_id, thread_trust); !put)
      return refused(TextsError::Store, store::display(put.error()));
    if (!mailbox.empty()) {
      const std::string key = store::contact_mailbox_key(chat_id);
      auto known = store::get_blob(db, key);
      // A mailbox already stored is kept, so opening a known chat again cannot point it at a
      // different one. The thread exists by now, so a failed write is not reported; as long as the
      // mailbox is missing, settle_route refuses sends with NoRecipientMailbox.
      if (!known || known->empty()) (void)store::put_blob(db, key, base::as_bytes(mailbox));
    }
    return base::ok();
  }
  std::map<std::string, std::string> outgoing_reasons(
      Profile& profile, std::span<const std::string> message_ids) override {
    return messaging::outgoing_reasons(db_of(profile), message_ids);
  }

  std::optional<std::string> last_failed_attachment_row(Profile& profile,
                                                        const HistoryKey& history_key,
                                                        std::string_view chat_id) override {
    return messaging::last_failed_attachment_row(db_of(profile), history_key, chat_id);
  }

  base::Result<std::variant<PreviewShown, PreviewNotShown>, MediaError> inline_preview(
      const MediaKey* key, const std::filesystem::path& media_file) override {
    auto preview = media::inline_preview(key, media_file);
    if (!preview) return base::fail(media_error_to_face(preview.error()));
    return preview_to_face(std::move(*preview));
  }
  base::Result<void, MediaError> export_media_file(
      const MediaKey& key, const std::filesystem::path& media_file,
      const std::filesystem::path& destination) override {
    return media_answer_to_face(media::export_media_file(key, media_file, destination));
  }
  base::Result<void, MediaError> export_media_to_open_document(
      const MediaKey& key, const std::filesystem::path& media_file,
      base::UniqueFd document) override {
    // The descriptor came in by value and is moved on, so the caller has given it up whether or
    // not the export succeeds.
    return media_answer_to_face(
        media::export_media_to_open_document(key, media_file, std::move(document)));
  }

  base::Result<ChatStatus, Error> send_or_wait(Profile& profile, const HistoryKey& history_key,
                                               const TransportConfig& transport,
                                               const SendJob& job) override {
    // Made empty for this one attempt and dropped at its end; two calls share no cached session,
    // only what the store holds.
    messaging::SessionCache sessions;
    auto sent = messaging::cached_send_with(db_of(profile), history_key, core_transport(transport),
                                            sessions, send_job_from_face(job));
    if (!sent) return base::fail(text_messaging_failure(sent.error()));
    return face_status(*sent);
  }
  base::Result<size_t, Error> poll_account_and_route(Profile& profile,
                                                     const HistoryKey& history_key,
                                                     const TransportConfig& transport) override {
    // The handlers and the transport get names of their own so that they live until the call has
    // finished, even if the round, a temporary, merely refers to them.
    const auto handlers = messaging::poll_handlers();
    const auto core = core_transport(transport);
    return with_face_error(
        messaging::poll_account_and_route(messaging::PollRound{.db = db_of(profile),
                                                               .history_key = history_key,
                                                               .transport = core,
                                                               .relay_url = "",
                                                               .attachments_dir = std::nullopt,
                                                               .handlers = handlers,
                                                               .stop = {}}),
        text_messaging_failure);
  }

  base::Result<void, Error> cached_publish(Profile& profile, const TransportConfig& transport,
                                           std::string_view mailbox) override {
    return with_face_error(
        messaging::cached_publish(db_of(profile), core_transport(transport), mailbox),
        text_messaging_failure);
  }
  base::Result<void, Error> mark_bundle_replacement_pending(Profile& profile) override {
    return with_face_error(messaging::mark_bundle_replacement_pending(db_of(profile)),
                           text_messaging_failure);
  }
  base::Result<void, Error> accept_changed_identity(Profile& profile,
                                                    std::string_view contact_id) override {
    // The groups' function is passed in as an argument, so the acceptance for a single contact can
    // reach the group side without the messaging code calling it by name.
    return with_face_error(
        messaging::accept_changed_identity(db_of(profile), contact_id,
                                           messenger_app::groups::removal::note_key_changed),
        text_messaging_failure);
  }
  // Without a worker nothing queues work for the identity, so no queue needs draining.
  WipeReply wipe_store(Profile& profile, WipeChoice choice) override {
    return face_wipe_reply(runtime::wipe_store(db_of(profile), core_wipe_choice(choice), {}));
  }

  void remember_contact_relay(Profile& profile, std::string_view contact_id,
                              std::string_view base) override {
    messaging::remember_contact_relay(db_of(profile), contact_id, base);
  }
  void note_own_relay_move(Profile& profile, std::string_view previous, std::string_view next,
                           int64_t now) override {
    messaging::note_own_relay_move(db_of(profile), previous, next, now);
  }
  std::vector<std::string> contacts_not_told_of_moves(Profile& profile,
                                                      std::string_view own_mailbox) override {
    return messaging::contacts_not_told_of_moves(db_of(profile), own_mailbox);
  }

  base::Result<void, Error> send(OpenIdentity& open, std::string_view chat_id,
                                 std::string_view text) override {
    return send_text_through(*this, core_session(), open, chat_id, text);
  }
  base::Result<void, Error> retry(OpenIdentity& open, std::string_view chat_id,
                                  std::string_view message_id) override {
    return retry_text_through(*this, core_session(), open, chat_id, message_id);
  }
  base::Result<void, Error> sync_chat(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view chat_id) override {
    return sync_mail_through(*this, core_session(), profile, worker, onion_proxy, chat_id);
  }
  base::Result<void, Error> sync_account(Profile& profile, Worker& worker,
                                         const std::optional<OnionProxy>& onion_proxy) override {
    // The absent chat id is what makes sync_mail_through queue a fetch for the whole account and
    // not for one chat.
    return sync_mail_through(*this, core_session(), profile, worker, onion_proxy, std::nullopt);
  }
  base::Result<void, Error> publish_mailbox(Profile& profile, Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::string_view mailbox) override {
    return publish_mailbox_through(*this, core_session(), profile, worker, onion_proxy, mailbox);
  }
  base::Result<void, Error> send_call(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view chat_id, std::string_view payload) override {
    return send_call_through(*this, core_session(), profile, worker, onion_proxy, chat_id, payload);
  }
  base::Result<void, Error> send_cover(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy) override {
    return send_cover_through(*this, core_session(), profile, worker, onion_proxy);
  }
  void publish_own_mailbox(Profile& profile, Worker& worker,
                           const std::optional<OnionProxy>& onion_proxy,
                           std::string_view mailbox) override {
    publish_own_mailbox_through(*this, core_session(), profile, worker, onion_proxy, mailbox);
  }
  void resume_sends(Profile& profile, Worker& worker,
                    const std::optional<OnionProxy>& onion_proxy) override {
    resume_sends_through(*this, core_session(), profile, worker, onion_proxy);
  }
  void note_network(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                    bool online) override {
    note_network_through(*this, core_session(), profile, worker, onion_proxy, online);
  }
  base::Result<void, Error> send_staged_file(Profile& profile, const HistoryKey* history_key,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view chat_id, OutgoingFile file,
                                             bool retry) override {
    return send_staged_file_through(*this, core_session(), profile, history_key, worker,
                                    onion_proxy, chat_id, std::move(file), retry);
  }
  void record_unstaged_file(Profile& profile, const HistoryKey* history_key, Worker& worker,
                            std::string_view chat_id, const FileDescription& shown,
                            bool retry) override {
    record_unstaged_file_through(*this, profile, history_key, worker, chat_id, shown, retry);
  }
  base::Result<void, Error> resend_file(Profile& profile, const HistoryKey& history_key,
                                        Worker& worker,
                                        const std::optional<OnionProxy>& onion_proxy,
                                        const std::filesystem::path& media_dir,
                                        std::string_view chat_id,
                                        std::string_view message_id) override {
    return resend_file_through(*this, core_session(), profile, history_key, worker, onion_proxy,
                               media_dir, chat_id, message_id);
  }
  base::Result<void, Error> send_voice(Profile& profile, const HistoryKey* history_key,
                                       Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view chat_id, base::ByteView recording,
                                       std::string_view extension,
                                       const std::optional<RelayAttachmentLimit>& known_limit,
                                       bool retry) override {
    return send_voice_through(*this, core_session(), profile, history_key, worker, onion_proxy,
                              chat_id, recording, extension, known_limit, retry);
  }

  void publish(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    core_worker(worker).publish(core_target(target), std::move(own_mailbox));
  }
  Refusal send_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                   std::string_view contact_mailbox, std::string_view sender_id,
                   std::string_view chat_id, std::string_view message_id,
                   std::string_view text) override {
    return core_worker(worker).send_msg(target.relay, core_transport(target.transport), contact_id,
                                        contact_mailbox, sender_id, chat_id, message_id, text);
  }
  Refusal send_file(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id,
                    OutgoingFile file) override {
    // The staged file changes owner here: core_file takes it over, and with it the duty to wipe
    // the copy passes to the worker's job. Nothing after this call may use the path.
    return core_worker(worker).send_file(target.relay, core_transport(target.transport), contact_id,
                                         contact_mailbox, sender_id, chat_id, message_id,
                                         core_file(std::move(file)));
  }
  Refusal retry_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id) override {
    return core_worker(worker).retry_msg(target.relay, core_transport(target.transport), contact_id,
                                         contact_mailbox, sender_id, chat_id, message_id);
  }
  base::Result<Deletion, Error> delete_msg(Worker& worker, std::string_view message_id) override {
    auto deleted = core_worker(worker).delete_msg(message_id);
    if (!deleted) return refused(TextsError::Refused, std::string(deleted.error()));
    return deletion_to_face(*deleted);
  }
  base::Result<Deletion, Error> delete_message(OpenIdentity& open,
                                               std::string_view message_id) override {
    return delete_message_through(*this, open, message_id);
  }
  base::Result<bool, Error> mark_read(Profile& profile, std::string_view chat_id) override {
    EncryptedDb& db = db_of(profile);
    // The transaction opens before the first read, so the old mark, both counts and the new mark
    // belong together. Without it, a message stored between the counts and the write could be
    // covered by the new mark without having been counted.
    auto tx = db.immediate_tx();
    if (!tx) return texts_store_failure(tx.error());
    auto exists = store::chat_or_contact_exists(db, chat_id);
    if (!exists) return texts_store_failure(exists.error());
    // An unknown chat returns before anything is written, so no read mark is left behind for a
    // chat that does not exist.
    if (!*exists) return false;
    const std::string key = read_mark_key(chat_id);
    // A missing mark, or one that is not a decimal number, reads as 0, so every inbound message
    // later than 1970 counts as unread.
    const int64_t old_mark = base::parse_signed_decimal(store::get_text(db, key)).value_or(0);
    const int64_t new_mark = read_mark_now();
    // Counting against both marks shows whether the move changes anything. With two inbound
    // messages after the old mark and none after the new one, the counts are 2 and 0 and the
    // answer is true. Called again with no new mail, they are 0 and 0, and the answer is false.
    auto before = store::count_inbound_after(db, chat_id, old_mark);
    if (!before) return texts_store_failure(before.error());
    auto after = store::count_inbound_after(db, chat_id, new_mark);
    if (!after) return texts_store_failure(after.error());
    if (auto put = store::put_blob(db, key, base::as_bytes(std::to_string(new_mark))); !put)
      return texts_store_failure(put.error());
    // Runs under the same transaction as the mark, so a failure here returns before the commit
    // that would have kept the mark alone.
    if (auto kept = store::keep_unread_from(db, chat_id, new_mark); !kept)
      return texts_store_failure(kept.error());
    if (auto committed = tx->commit(); !committed) return texts_store_failure(committed.error());
    // A message stamped later than this device's clock is in both counts, so by itself it does not
    // make the answer true.
    return *before != *after;
  }
  // A chat without a setting, or with one that is not a number, reads as 0, and purge_expired
  // takes that to mean that messages do not disappear.
  int64_t thread_ttl(Profile& profile, std::string_view chat_id) override {
    return base::parse_signed_decimal(store::get_text(db_of(profile), ttl_key(chat_id)))
        .value_or(0);
  }
  base::Result<void, Error> set_thread_ttl(Profile& profile, std::string_view chat_id,
                                           int64_t seconds) override {
    EncryptedDb& db = db_of(profile);
    auto tx = db.immediate_tx();
    if (!tx) return texts_store_failure(tx.error());
    auto exists = store::chat_or_contact_exists(db, chat_id);
    if (!exists) return texts_store_failure(exists.error());
    // An unknown chat is answered with ok although nothing is stored, so a setting cannot outlive
    // or precede its chat; a caller that needs to know must read it back with thread_ttl.
    if (!*exists) return base::ok();
    // The seconds are stored as given, with no check of the range. Zero and negative values are
    // therefore kept, and purge_expired treats both as switched off.
    if (auto put = store::put_blob(db, ttl_key(chat_id), base::as_bytes(std::to_string(seconds)));
        !put)
      return texts_store_failure(put.error());
    if (auto committed = tx->commit(); !committed) return texts_store_failure(committed.error());
    return base::ok();
  }
  base::Result<uint64_t, Error> purge_expired(Profile& profile, std::string_view chat_id,
                                              uint64_t now_millis) override {
    const int64_t ttl = thread_ttl(profile, chat_id);
    // This return also guarantees a positive factor for the multiplication below, so an overflow
    // there can only mean a time too long, never a negative one.
    if (ttl <= 0) return uint64_t{0};
    // The cutoff never wraps: a time-to-live too long to count in milliseconds has nothing
    // older than itself, and a clock beyond the signed range reads as its largest value.
    int64_t ttl_millis = 0;
    if (__builtin_mul_overflow(ttl, int64_t{1000}, &ttl_millis)) return uint64_t{0};
    constexpr uint64_t kLatest = std::numeric_limits<int64_t>::max();
    const int64_t now = int64_t(std::min(now_millis, kLatest));
    // The cutoff is the present less the time-to-live: with a clock of 1,700,000,000,000 and 3600
    // seconds it is 1,699,996,400,000. The subtraction stays in range, since `now` is at least 0
    // and ttl_millis at most 2^63 - 1, which gives -(2^63 - 1) at the lowest.
    auto purged =
        store::purge_disappearing(db_of(profile), chat_id, /*on_read=*/false, now - ttl_millis);
    if (!purged) return texts_store_failure(purged.error());
    return *purged;
  }
  Refusal record_refused_send(Worker& worker, std::string_view chat_id, std::string_view message_id,
                              std::string_view text) override {
    return core_worker(worker).record_refused_send(chat_id, message_id, text);
  }
  Refusal record_refused_file(Worker& worker, std::string_view chat_id, std::string_view message_id,
                              const FileDescription& attachment) override {
    return core_worker(worker).record_refused_file(
        chat_id, message_id,
        ::picked_content::Description{.name = attachment.name, .size = attachment.size});
  }
  void network_seen(Worker& worker, bool online, const RelayTarget& target) override {
    core_worker(worker).network_seen(online, core_target(target));
  }
  void resume_pending_sends(Worker& worker, const RelayTarget& target) override {
    core_worker(worker).resume_pending_sends(core_target(target));
  }
  void sync(Worker& worker, const RelayTarget& target, std::string chat_id) override {
    core_worker(worker).sync(core_target(target), std::move(chat_id));
  }
  void sync_all(Worker& worker, const RelayTarget& target) override {
    core_worker(worker).sync_all(core_target(target));
  }
  void call_send(Worker& worker, const RelayTarget& target, std::string contact_id,
                 std::string chat_id, std::string contact_mailbox, std::string own_mailbox,
                 std::string payload) override {
    core_worker(worker).call_send(core_target(target), std::move(contact_id), std::move(chat_id),
                                  std::move(contact_mailbox), std::move(own_mailbox),
                                  std::move(payload));
  }
  void cover_ping(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    core_worker(worker).cover_ping(core_target(target), std::move(own_mailbox));
  }
};

}  // namespace

// The rotation is asked before any relay is looked for. Whatever made that check fail, the answer
// is Refused and not NoRelay, and since plain_route_stands_in accepts only NoRelay, a job held for
// the rotation cannot slip out over the plain route. Taking Rotation and Relays separately lets a
// caller without a whole Session use the same rule.
base::Result<RelayTarget, Error> job_relay_over(Rotation& rotation, Relays& relays,
                                                Profile& profile, const RelayTarget& network,
                                                std::string_view mailbox) {
  // The one refusal of an unrecovered rotation, in the words the page shows for it.
  if (!rotation.require_recovered_rotation(profile))
    return refused(TextsError::Refused, std::string(kRotationPendingRefusal));
  // The relay depends on the mailbox as well as on the network route, so a target settled for one
  // mailbox must not be reused for another.
  auto target = reachable_over(relays, profile, network, mailbox);
  if (!target) return refused(TextsError::NoRelay);
  return std::move(*target);
}

base::Result<RelayTarget, Error> job_relay(Session& session, Profile& profile,
                                           const RelayTarget& network, std::string_view mailbox) {
  return job_relay_over(session.rotation(), session.relays(), profile, network, mailbox);
}

base::Result<RelayTarget, Error> own_job_relay(Session& session, Profile& profile,
                                               const RelayTarget& network,
                                               std::string_view mailbox) {
  auto target = job_relay(session, profile, network, mailbox);
  // Meant for jobs about the profile itself. send_target goes to job_relay directly, so a message
  // to a contact keeps its NoRelay refusal and is never sent over the plain route in its place.
  if (!target && plain_route_stands_in(session, profile, target.error())) return network;
  return target;
}

base::Result<RelayTarget, Error> send_target(Session& session, Profile& profile,
                                             const RelayTarget& network, std::string_view mailbox) {
  RelayTarget target = TRY(job_relay(session, profile, network, mailbox));
  Relays& relays = session.relays();
  // Both conditions are needed. An invite that wants renewal matters only if this mailbox is
  // reached by the SelfHost path; over any other path the send goes ahead. The path is asked with
  // the proxy setting of the settled target, so that the answer fits the route really used.
  if (relays.personal_relay_invite_needs_renewal(profile) &&
      std::holds_alternative<SendPath::SelfHost>(
          relays.send_path(profile, mailbox, target.transport.use_proxy).value))
    return refused(TextsError::StalePersonalInvite);
  return target;
}

// The sends, retries and calls ask this before they settle a route, so an unlinked device gets its
// answer before a contact's trust is changed, a file staged or a job queued.
base::Result<void, Error> refuse_unlinked(Profile& profile) {
  if (registration::device_unlinked(db_of(profile)))
    return base::fail(Error{.kind = DevicesError::Unlinked});
  return base::ok();
}

base::Result<void, Error> send_text_through(Texts& posts, Session& session, OpenIdentity& open,
                                            std::string_view chat_id, std::string_view text) {
  // Held until the function returns. The profile and the worker tested on the next line are used
  // right down to the last call, and the lock keeps another holder of the same mutex from closing
  // them in between.
  std::lock_guard hold(open.mutex);
  if (!open.db || !open.worker) return refused(TextsError::Locked);
  TRY(refuse_unlinked(*open.db));
  // What cannot fit one envelope is refused before a row, a journal entry or a job exists:
  // the draft stays the person's to shorten.
  if (text.size() > kMaxSealedPlaintext)
    return refused(TextsError::TooLong, "text-too-long size=" + std::to_string(text.size()) +
                                            " limit=" + std::to_string(kMaxSealedPlaintext));
  Profile& profile = *open.db;
  const RelayTarget network = session.relays().relay_route(profile, open.shown->onion_proxy());
  // The id is chosen before the route is settled because both outcomes need it: the refused row
  // and the message that is sent are recorded under it.
  const std::string message_id = messaging::envelope_id::new_message_id();
  auto settled = settle_send(session, profile, network, chat_id);
  if (!settled) {
    // The refusal is the answer whether or not its row could be kept.
    (void)posts.record_refused_send(*open.worker, chat_id, message_id, text);
    // The error is moved out only now, after the refused text was recorded, so the person sees the
    // original reason and finds the text in the chat.
    return base::fail(std::move(settled).error());
  }
  // The chat id stands in two places, as the contact and as the chat. settled->mailbox and
  // settled->target come from one settlement, so the relay is the one chosen for this recipient.
  return posted(posts.send_msg(*open.worker, settled->target, chat_id, settled->mailbox,
                               kOwnSenderId, chat_id, message_id, text));
}

base::Result<void, Error> retry_text_through(Texts& posts, Session& session, OpenIdentity& open,
                                             std::string_view chat_id,
                                             std::string_view message_id) {
  std::lock_guard hold(open.mutex);
  if (!open.db || !open.worker) return refused(TextsError::Locked);
  TRY(refuse_unlinked(*open.db));
  const RelayTarget network = session.relays().relay_route(*open.db, open.shown->onion_proxy());
  // In contrast to a new text, a refusal here records nothing: the caller names a message that
  // already has its id, and its row keeps the state it had. settle_send also applies to a retry,
  // so the first message that reaches a pending contact may be a repeated one.
  SettledSend settled = TRY(settle_send(session, *open.db, network, chat_id));
  return posted(posts.retry_msg(*open.worker, settled.target, chat_id, settled.mailbox,
                                kOwnSenderId, chat_id, message_id));
}

base::Result<Deletion, Error> delete_message_through(Texts& posts, OpenIdentity& open,
                                                     std::string_view message_id) {
  std::lock_guard hold(open.mutex);
  // Deleting needs the worker alone. No route is settled and the device's link is not asked about,
  // so a message can be deleted with no relay configured.
  if (!open.worker) return refused(TextsError::Locked);
  return posts.delete_msg(*open.worker, message_id);
}

Texts& core_texts() {
  static CoreTexts family;
  return family;
}

base::Result<void, Error> send_staged_file_through(Texts& posts, Session& session, Profile& profile,
                                                   const HistoryKey* history_key, Worker& worker,
                                                   const std::optional<OnionProxy>& onion_proxy,
                                                   std::string_view chat_id, OutgoingFile file,
                                                   bool retry) {
  // Refused, the file, dropped on return, wipes its staged copy.
  TRY(refuse_unlinked(profile));
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  // Chosen before the route so that a refusal is recorded under the same id. On a retry that id is
  // the failed row's, and the refusal lands on the existing entry, not on a second one.
  const std::string message_id = attachment_id(posts, profile, history_key, chat_id, retry);
  auto route = settle_file_route(session, profile, network, chat_id);
  if (!route) {
    // The row names the file; the file, dropped on return, wipes its staged copy.
    ::picked_content::Description picked = ::picked_content::describe(file.path().string());
    (void)posts.record_refused_file(
        worker, chat_id, message_id,
        FileDescription{.name = std::move(picked.name), .size = picked.size});
    // The route's error is returned unchanged, so the page can tell a contact that awaits approval
    // from a missing mailbox or relay.
    return base::fail(std::move(route).error());
  }
  // The file is moved only in this last step, because the refusal branch above still needs its
  // path to describe it.
  return posted(posts.send_file(worker, route->target, chat_id, route->mailbox, kOwnSenderId,
                                chat_id, message_id, std::move(file)));
}

// Serves a pick that never became a staged copy, so the name and size have to come from the
// caller. No session is needed because nothing is routed: the function leaves a row behind and
// queues no send. A retry reuses the failed row's id, as it does for a staged file.
void record_unstaged_file_through(Texts& posts, Profile& profile, const HistoryKey* history_key,
                                  Worker& worker, std::string_view chat_id,
                                  const FileDescription& shown, bool retry) {
  // The refusal of the pick is the answer whether or not its row could be kept.
  (void)posts.record_refused_file(
      worker, chat_id, attachment_id(posts, profile, history_key, chat_id, retry), shown);
}

base::Result<void, Error> resend_file_through(Texts& posts, Session& session, Profile& profile,
                                              const HistoryKey& history_key, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              const std::filesystem::path& media_dir,
                                              std::string_view chat_id,
                                              std::string_view message_id) {
  TRY(refuse_unlinked(profile));
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  // The row is checked before the contact and the relay, so a message that is not a file, or no
  // longer unsent, gets NothingToResend whatever the state of the network.
  const std::optional<std::string> body =
      unsent_row_body(profile, history_key, chat_id, message_id);
  if (!body || !attachment_body(*body)) return refused(TextsError::NothingToResend);
  SettledSend route = TRY(settle_file_route(session, profile, network, chat_id));
  // The worker sends a file it keeps under the same id and journal entry; only a file it does
  // not keep is staged from the sealed copy of an earlier upload.
  const Refusal retried = posts.retry_msg(worker, route.target, chat_id, route.mailbox,
                                          kOwnSenderId, chat_id, message_id);
  // An empty refusal means that the worker still had the file and took the job; the sealed copy is
  // then left unopened.
  if (!retried) return base::ok();
  // Only this one refusal leads on to the sealed copy. Any other reason would hold for a new send
  // just as well, so it goes back to the caller as it is.
  if (*retried != kRefusedNotRetryable) return posted(retried);
  // Opening the copy puts the plain file back on the disk, so it is left until the route is
  // settled and the worker has declined.
  OutgoingFile file = TRY(staged_upload(posts, history_key, media_dir, message_id, *body));
  // Sent under the old message id, so the outgoing row that failed or waited is taken over and the
  // chat shows the file once.
  return posted(posts.send_file(worker, route.target, chat_id, route.mailbox, kOwnSenderId, chat_id,
                                message_id, std::move(file)));
}

base::Result<void, Error> send_voice_through(Texts& posts, Session& session, Profile& profile,
                                             const HistoryKey* history_key, Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view chat_id, base::ByteView recording,
                                             std::string_view extension,
                                             const std::optional<RelayAttachmentLimit>& known_limit,
                                             bool retry) {
  TRY(refuse_unlinked(profile));
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  const std::string message_id = attachment_id(posts, profile, history_key, chat_id, retry);
  auto route = settle_file_route(session, profile, network, chat_id);
  // A failed route is turned into a failed file, so the single branch below records every refusal:
  // no route, too large, or not written. The second arm spells out its type because both arms of
  // ?: must agree.
  auto file = route ? staged_voice(posts, *route, recording, extension, known_limit)
                    : base::Result<OutgoingFile, Error>(base::fail(route.error()));
  if (!file) {
    // The refusal is the answer whether or not its row could be kept.
    (void)posts.record_refused_file(
        worker, chat_id, message_id,
        FileDescription{.name = "voice." + std::string(extension), .size = recording.size()});
    // The row recorded above carries a made-up name, since a recording has none: the extension
    // "ogg" gives "voice.ogg". Its size is the recording's own length, so it is right even when no
    // file was written.
    return base::fail(std::move(file).error());
  }
  // `route` can be dereferenced without another test, because a file exists only if the route was
  // settled first.
  return posted(posts.send_file(worker, route->target, chat_id, route->mailbox, kOwnSenderId,
                                chat_id, message_id, std::move(*file)));
}

base::Result<void, Error> sync_mail_through(Texts& posts, Session& session, Profile& profile,
                                            Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::optional<std::string_view> chat_id) {
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  // Mail is fetched from the profile's own mailbox, so that mailbox decides the relay even when
  // only one chat is asked for. Success means that the fetch is queued; what it brings arrives
  // through the worker.
  RelayTarget target = TRY(job_relay(
      session, profile, network, store::get_text(db_of(profile), messenger_store::kOwnMailboxKey)));
  if (chat_id)
    posts.sync(worker, target, std::string(*chat_id));
  else
    posts.sync_all(worker, target);
  return base::ok();
}

base::Result<void, Error> publish_mailbox_through(Texts& posts, Session& session, Profile& profile,
                                                  Worker& worker,
                                                  const std::optional<OnionProxy>& onion_proxy,
                                                  std::string_view mailbox) {
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  // The relay is settled first, so a refused publication leaves the remembered mailbox as it was.
  RelayTarget target = TRY(job_relay(session, profile, network, mailbox));
  // Every later reader reads the mailbox again, so a failed write costs only this caching.
  (void)session.contacts().remember_own_mailbox(profile, mailbox);
  // The worker's job outlives this call, so it gets a string of its own instead of the caller's
  // view.
  posts.publish(worker, target, std::string(mailbox));
  return base::ok();
}

void publish_own_mailbox_through(Texts& posts, Session& session, Profile& profile, Worker& worker,
                                 const std::optional<OnionProxy>& onion_proxy,
                                 std::string_view mailbox) {
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  // The result is kept, not unwrapped with TRY, because one of its errors still leads to a
  // publication. The function returns nothing, so in the other cases the caller learns nothing of
  // the refusal.
  auto target = job_relay(session, profile, network, mailbox);
  if (target) {
    // Having a relay is not enough for this publication: the relays must also admit it over the
    // settled transport, otherwise no job is queued.
    if (!session.relays().admits_relay(target->relay, target->transport)) return;
  } else if (plain_route_stands_in(session, profile, target.error())) {
    // Skipped, a profile made from shipped defaults would stay unreachable until it saved a
    // relay by hand.
    target = network;
  } else {
    return;
  }
  // `target` holds a value on both ways to this line: the settled relay, or the plain route put in
  // its place.
  posts.publish(worker, *target, std::string(mailbox));
}

base::Result<void, Error> send_call_through(Texts& posts, Session& session, Profile& profile,
                                            Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::string_view chat_id, std::string_view payload) {
  TRY(refuse_unlinked(profile));
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  // Calls follow the rule for files, so a contact whose request is still unanswered cannot be
  // called; the refusal is MediaNeedsApproval, and the contact's trust stays as it was.
  SettledSend route = TRY(settle_file_route(session, profile, network, chat_id));
  // The job keeps a contact id and a chat id; a one-to-one chat's id is its contact's.
  posts.call_send(
      worker, route.target, std::string(chat_id), std::string(chat_id), std::move(route.mailbox),
      store::get_text(db_of(profile), messenger_store::kOwnMailboxKey), std::string(payload));
  return base::ok();
}

base::Result<void, Error> send_cover_through(Texts& posts, Session& session, Profile& profile,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy) {
  std::string own_mailbox = store::get_text(db_of(profile), messenger_store::kOwnMailboxKey);
  // A profile that has no mailbox yet has nothing to cover, so this is a success without a job and
  // the caller need not treat it as an error.
  if (own_mailbox.empty()) return base::ok();
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  RelayTarget target = TRY(job_relay(session, profile, network, own_mailbox));
  posts.cover_ping(worker, target, std::move(own_mailbox));
  return base::ok();
}

void resume_sends_through(Texts& posts, Session& session, Profile& profile, Worker& worker,
                          const std::optional<OnionProxy>& onion_proxy) {
  // No mailbox is settled and job_relay is not asked here: the worker receives the profile's
  // general route, because the sends to be resumed are known to the worker and not to this
  // function.
  posts.resume_pending_sends(worker, session.relays().relay_route(profile, onion_proxy));
}

void note_network_through(Texts& posts, Session& session, Profile& profile, Worker& worker,
                          const std::optional<OnionProxy>& onion_proxy, bool online) {
  // The route goes along with either value of `online`, so the worker hears of a lost connection
  // through the same call as of a restored one.
  posts.network_seen(worker, online, session.relays().relay_route(profile, onion_proxy));
}

}  // namespace messenger_app::face
