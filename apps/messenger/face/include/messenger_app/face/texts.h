// Texts: the operations of texts and files (one-to-one sends, their retries and deletes,
// attachments, the chats' threads and what their rows wait for, the fetch of the account's mail,
// the publication of the profile's keys, the taking over of a contact's changed key, and where a
// contact's texts go while the network names no relay for its mailbox) that the
// desktop asks of the core, on the open profile's store or on the sealed files of its attachment
// directory. Implemented
// by the core's own session (core_session.h) and by the test fake (testing/fake_session.h). Called
// on the thread of the desktop's command.
//
// The records the family hands out come with it, with the rules over them: the jittered wait
// between two fetches of the mail, the largest text one envelope seals, an accepted text as a send
// carries it, the media key and a sealed media file's name, the inline preview's answers, and the
// attachment payload's magic.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/chat_status.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/groups.h"
#include "messenger_app/face/outgoing_staging.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

struct OpenIdentity;

// A file as its outgoing row names it: its name, and its size in bytes (0 when it cannot be
// learned).
struct FileDescription {
  std::string name;
  uint64_t size = 0;
  bool operator==(const FileDescription&) const = default;
};
// The key that seals the bodies of the chat rows.
using HistoryKey = base::Secret<32>;
// The largest text that one envelope seals, in bytes (the core's sealing is held to it).
inline constexpr size_t kMaxSealedPlaintext = 16210;
// An accepted outgoing text as a send carries it: the relay and sender a waiting letter keeps,
// and the text with its contact, the contact's account mailbox, its chat and its id (the chat
// row's, and the envelope's of a single copy).
struct OneToOneText {
  std::string_view contact_id;
  std::string_view contact_mailbox;
  std::string_view chat_id;
  std::string_view message_id;
  base::ByteView text;
};
struct SendJob {
  std::string_view relay_base;
  std::string_view sender_id;
  OneToOneText message;
};
// The key of the sealed media files.
using MediaKey = base::Secret<32>;
// A sealed media file that does not open under the key or whose record is malformed (Format),
// or a failure of the file system (Io); and their words.
enum class MediaError : uint8_t { Format, Io };
constexpr std::string_view display(MediaError error) {
  return error == MediaError::Format ? "media decrypt/format error" : "media i/o error";
}
// Whether a stored attachment is shown inline: with its type and opened content, or not, in the
// attachment's state (locked, refused with reason 1 too large or 2 not an image, audio or video
// type; 3 when there is no refusal).
enum class AttachmentState : uint8_t { Unavailable, Refused, Unchecked, Inline };
struct PreviewShown {
  std::string mime;
  base::SecretBytes content;
};
struct PreviewNotShown {
  AttachmentState state = AttachmentState::Unavailable;
  uint8_t reason_code = 3;
  bool operator==(const PreviewNotShown&) const = default;
};
// The payload of an attachment descriptor opens with this magic.
inline constexpr std::string_view kAttachmentMagic{"\0TATT01\0", 8};
// Where a message search has got to in the history: the place of the oldest message it read.
struct SearchCursor {
  int64_t created_at = 0;
  int64_t rowid = 0;
  bool operator==(const SearchCursor&) const = default;
};
// A message as a search reads it: its chat (a position in the chats searched), its minute in
// milliseconds, its body as stored (sealed under the history key), its place, whether it
// came in ("in") or went out ("out"), and who wrote it in a group, as the group's history names
// them (empty for the own messages and those of a one-to-one chat).
struct SealedMessage {
  size_t chat_index = 0;
  int64_t timestamp = 0;
  base::Bytes sealed_body;
  SearchCursor place;
  std::string direction;
  std::string author;
  bool operator==(const SealedMessage&) const = default;
};
// A row of the chat list, of one visible thread: its trust ("Blocked" whenever the contact is
// blocked) and when it was last written; its newest message's minute (0 without messages) and,
// when that opens under the history key, its body (text not well-formed UTF-8 made so) and
// whether it went out; the received messages created after the chat's read mark; the contact's
// names (contact_names') and avatar; when the contact's key came to a chat opened before it (by
// a mailbox), else 0. For a contact request: the groups this profile is in or invited to that
// list its sender, by name, and the known contact whose mailbox its card gives, if any.
struct ChatListEntry {
  std::string chat_id;
  std::string contact_id;
  std::string trust_state;
  int64_t updated_at = 0;
  int64_t last_message_at = 0;
  std::optional<std::string> newest_body;
  bool newest_out = false;
  int64_t unread = 0;
  std::string display_name;
  std::string avatar_img;
  std::string alias;
  std::string key_label;
  std::string address;
  int64_t key_since = 0;
  std::vector<std::string> member_of;
  std::string names_contact;
  bool operator==(const ChatListEntry&) const = default;
};
// A message of a chat's history as the core reads it: its body opened under the history key
// (text not well-formed UTF-8 made so, "[unreadable]" when it does not open), its state and
// minute, the refusal reason of an outgoing message that has not left, and for a group chat a
// received message's author and the mark of the key it was recorded under.
struct HistoryMessage {
  std::string message_id;
  std::string direction;
  std::string status;
  std::string body;
  int64_t timestamp = 0;
  std::optional<std::string> reason;
  std::string author;
  std::optional<std::string> author_key;
  bool operator==(const HistoryMessage&) const = default;
};
// How the history is opened: with the threads the machine runs in parallel (0 asks the platform,
// 1 when it cannot tell), and the contact-vouching test of a group message's recorded author key
// (unset, the core's own).
struct HistoryDecoding {
  size_t parallelism = 0;
  PinDisagrees own_pin_disagrees;
};
// Who every message sent from this device is from.
inline constexpr std::string_view kOwnSenderId = "me";
// The largest attachment a relay said it takes, as the program last heard it of that relay.
struct RelayAttachmentLimit {
  std::string relay;
  uint64_t bytes = 0;
};

class Texts {
 public:
  virtual ~Texts() = default;

  // The private staging of outgoing files, the process's own (outgoing_staging.h).
  virtual OutgoingStaging& staging() = 0;
  // A new message's id: 32 hex characters of 16 random bytes.
  virtual std::string new_message_id() = 0;
  // The wait before the next fetch of the mail, drawn anew each time (3 to 13 whole seconds), so
  // that a profile's fetches keep no fixed rhythm.
  virtual std::chrono::seconds fetch_wait() = 0;
  // The key of the sealed media files, derived from the history key; the sealed file of a media
  // name (a blob id, or a migrated file's name) in the attachment directory `dir`, whether or
  // not it is there.
  virtual MediaKey media_key(const HistoryKey& history_key) = 0;
  virtual std::filesystem::path media_path(const std::filesystem::path& dir,
                                           std::string_view media_name) = 0;

  // The chat list: a row for each thread it shows, newest first (blocked contacts' threads read
  // "Blocked", hidden requests are left out), the newest message's body opened under the
  // history key when one is given. Each kind of thing the rows show is read for all threads at
  // once; a failed read of one kind only leaves it empty. Store or Refused, in the core's words,
  // when the threads cannot be listed.
  virtual base::Result<std::vector<ChatListEntry>, Error> list_chats(
      Profile& profile, const HistoryKey* history_key) = 0;
  // The chats a message search reads: the visible threads but the blocked contacts', in the
  // chat list's order, then the chats of the groups this profile is in (each kept under its
  // group's chat id, as the group's history is). Store, in the core's words, when the threads
  // or the groups cannot be read.
  virtual base::Result<std::vector<std::string>, Error> searchable_chats(Profile& profile) = 0;
  // Up to `limit` messages of the chats, strictly older than `before` (the newest without it),
  // newest first across all of them; Store, in the store's words, when they cannot be read.
  virtual base::Result<std::vector<SealedMessage>, Error> recent_messages(
      Profile& profile, std::span<const std::string> chat_ids, std::optional<SearchCursor> before,
      size_t limit) = 0;
  // A chat's history, oldest first: every message; a page of up to `limit` (0 counts as 1, at
  // most 200) older than the message `before` (the newest without it; Store,
  // "history-cursor-missing", for one outside the chat); the messages named by `message_ids`
  // that are rows of the chat, in that order, each once. Large histories are opened on up to
  // four threads, all joined before the call answers. Store, in the store's words, when the rows
  // cannot be read; Refused, in its words, when an opening thread cannot start or fails.
  virtual base::Result<std::vector<HistoryMessage>, Error> chat_messages(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      const HistoryDecoding& decoding) = 0;
  virtual base::Result<std::vector<HistoryMessage>, Error> chat_messages_page(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::optional<std::string_view> before, uint64_t limit, const HistoryDecoding& decoding) = 0;
  virtual base::Result<std::vector<HistoryMessage>, Error> chat_messages_by_id(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::span<const std::string> message_ids, const HistoryDecoding& decoding) = 0;
  // A stored message body opened under the history key (text not well-formed UTF-8 made so);
  // nothing when it does not open.
  virtual std::optional<std::string> open_message_body(const HistoryKey& history_key,
                                                       base::ByteView sealed_body) = 0;
  // Opens the chat's thread: it takes the contact's own trust, so that reopening a verified or
  // changed-key chat keeps its mark ("Unverified" without a crypto contact), and a non-empty
  // `mailbox` becomes the chat's mailbox unless one is known. Store, in the store's words, when
  // the trust cannot be read or the thread written.
  virtual base::Result<void, Error> open_chat_thread(Profile& profile, std::string_view chat_id,
                                                     std::string_view mailbox) = 0;
  // Of each outgoing message of `message_ids` that has not left: "waiting-for-peer-key" while a
  // waiting letter holds it, else the failure code of a send that ended; others are left out.
  virtual std::map<std::string, std::string> outgoing_reasons(
      Profile& profile, std::span<const std::string> message_ids) = 0;

  // The message id of the chat's newest outgoing attachment row in "Failed", whose send a retry
  // takes over; nothing when there is none or the rows cannot be read.
  virtual std::optional<std::string> last_failed_attachment_row(Profile& profile,
                                                                const HistoryKey& history_key,
                                                                std::string_view chat_id) = 0;

  // Whether the sealed `media_file` is shown inline, and with which type and content; without a
  // key, the locked state. Io when the file cannot be read, Format when it does not open.
  virtual base::Result<std::variant<PreviewShown, PreviewNotShown>, MediaError> inline_preview(
      const MediaKey* key, const std::filesystem::path& media_file) = 0;
  // The opened content (only the content) of `media_file` written to `destination` (created or
  // truncated), or into `document`, an empty regular file the caller opened for writing (else
  // Io, nothing written), which the call closes.
  virtual base::Result<void, MediaError> export_media_file(
      const MediaKey& key, const std::filesystem::path& media_file,
      const std::filesystem::path& destination) = 0;
  virtual base::Result<void, MediaError> export_media_to_open_document(
      const MediaKey& key, const std::filesystem::path& media_file, base::UniqueFd document) = 0;

  // One send attempt of an accepted text, in a session cache of its own, as the worker's send
  // job makes it: while the recipient has no envelope key the text waits as a letter (Sending);
  // LetterQueueFull with the row "Failed" when 64 letters already wait. The failures of these
  // calls and of the publication, the mark and the acceptance below are Store when the store
  // failed, else Refused, each in the core's words.
  virtual base::Result<ChatStatus, Error> send_or_wait(Profile& profile,
                                                       const HistoryKey& history_key,
                                                       const TransportConfig& transport,
                                                       const SendJob& job) = 0;
  // One fetch of the account mailbox and the contacts' pair mailboxes, everything that arrived
  // routed as the worker routes it (attachments left undownloaded); how many messages it routed.
  virtual base::Result<size_t, Error> poll_account_and_route(Profile& profile,
                                                             const HistoryKey& history_key,
                                                             const TransportConfig& transport) = 0;

  // The profile's "primary" key publication, built by rule, delivered to `mailbox`'s swarm.
  virtual base::Result<void, Error> cached_publish(Profile& profile,
                                                   const TransportConfig& transport,
                                                   std::string_view mailbox) = 0;
  // Makes the next key publication replace the published bundle rather than top it up (an
  // identity restored from its phrase, whose old bundle may hold keys it no longer has).
  virtual base::Result<void, Error> mark_bundle_replacement_pending(Profile& profile) = 0;
  // Takes over the contact's changed identity set aside when it was fetched, in one transaction
  // with what it does to the groups the contact is in; Refused ("ContactNotTrusted"), nothing
  // written, when none is pending.
  virtual base::Result<void, Error> accept_changed_identity(Profile& profile,
                                                            std::string_view contact_id) = 0;
  // Erases the chosen data on the profile's store while no worker runs for it (a running
  // worker's wipe goes through Worker::wipe_handle); the store's failure text.
  virtual WipeReply wipe_store(Profile& profile, WipeChoice choice) = 0;

  // Where a contact is reached while the network names no relay for a mailbox (each profile's
  // own relay stands in): the relay its card named replaces what was known (a blank base is no
  // news). The profile's own move from `previous` to `next`: each contact with no relay of its
  // own keeps being reached at `previous`, which is read on as the relay left. And the contacts
  // that will not hear of a move by themselves (the profile cannot write to them, or never
  // exchanged a message with them), while the own relay is the own mailbox's address.
  virtual void remember_contact_relay(Profile& profile, std::string_view contact_id,
                                      std::string_view base) = 0;
  virtual void note_own_relay_move(Profile& profile, std::string_view previous,
                                   std::string_view next, int64_t now) = 0;
  virtual std::vector<std::string> contacts_not_told_of_moves(Profile& profile,
                                                              std::string_view own_mailbox) = 0;

  // A one-to-one text of the open identity, in one call under its lock (open_identity.h;
  // Locked while the session is locked): the core checks its size, mints its id, finds the
  // chat's mailbox, settles where it goes (the profile's relay route under the onion proxy the
  // identity shows, Relays::relay_route: its saved relay, else the first relay of the mailbox's
  // swarm, once an interrupted identity rotation is recovered and unless the path is a
  // self-hosted relay whose invite needs renewal), makes a contact whose request is unanswered
  // "Unverified" (on the contact and its threads, kept whatever follows), and hands it to the
  // identity's worker (send_msg). A refusal before the worker leaves the row "Failed"
  // (record_refused_send), but for a text too long, which leaves nothing. The retry of the
  // chat's text or file `message_id` settles the route the same way and hands it on
  // (retry_msg); its refusals leave no row of their own. Never called with the lock held.
  virtual base::Result<void, Error> send(OpenIdentity& open, std::string_view chat_id,
                                         std::string_view text) = 0;
  virtual base::Result<void, Error> retry(OpenIdentity& open, std::string_view chat_id,
                                          std::string_view message_id) = 0;

  // A one-to-one file in one call, staged (a picked file's copy): the core refuses it for a
  // contact whose request is still unanswered (a file, unlike a text, leaves the trust alone),
  // settles the mailbox and the relay as a text's send does, and hands it on (send_file) under
  // the id of the chat's last failed attachment row on a retry (with the history key), else a
  // new one. Refused, the file is wiped and its row is "Failed", naming the file. A file that
  // could not be staged leaves that row under the same id, named as `shown` describes it.
  virtual base::Result<void, Error> send_staged_file(Profile& profile,
                                                     const HistoryKey* history_key, Worker& worker,
                                                     const std::optional<OnionProxy>& onion_proxy,
                                                     std::string_view chat_id, OutgoingFile file,
                                                     bool retry) = 0;
  virtual void record_unstaged_file(Profile& profile, const HistoryKey* history_key, Worker& worker,
                                    std::string_view chat_id, const FileDescription& shown,
                                    bool retry) = 0;
  // The resend of the chat's outgoing file row `message_id` that is "Failed" or waits for the
  // network, in one call, under its own id, also after a restart: the core settles the route as
  // a file's send does and has the worker send the copy it kept when the send was journalled
  // (retry_msg); a file the worker does not keep is opened from the sealed copy of its earlier
  // upload (in the attachment directory `media_dir`) into the staging under the row's file name
  // and handed on (send_file), so that the one row is replaced. NothingToResend for a row that
  // is no such row (an attachment body of either form, the descriptor or the older
  // "[attachment: …]"), ResendFileGone when no sealed copy is left or it does not open; else the
  // refusals of a file's send.
  virtual base::Result<void, Error> resend_file(Profile& profile, const HistoryKey& history_key,
                                                Worker& worker,
                                                const std::optional<OnionProxy>& onion_proxy,
                                                const std::filesystem::path& media_dir,
                                                std::string_view chat_id,
                                                std::string_view message_id) = 0;
  // A recorded voice note in one call: the core takes the id as a file's send does, settles the
  // route as a file's, refuses a recording larger than the relay takes (`known_limit` when it is
  // of the relay the route settled on, else the default limit), writes it into the staging under
  // `extension` and hands it on (send_file). Refused, its row is "Failed", named "voice." and
  // the extension, with the recording's size.
  virtual base::Result<void, Error> send_voice(
      Profile& profile, const HistoryKey* history_key, Worker& worker,
      const std::optional<OnionProxy>& onion_proxy, std::string_view chat_id,
      base::ByteView recording, std::string_view extension,
      const std::optional<RelayAttachmentLimit>& known_limit, bool retry) = 0;

  // The mail sync of one chat and of the whole account in one call each, through the relay the
  // profile's route under `onion_proxy` names, else the first of the own mailbox's swarm, once an
  // interrupted identity rotation is recovered (sync, sync_all).
  virtual base::Result<void, Error> sync_chat(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view chat_id) = 0;
  virtual base::Result<void, Error> sync_account(Profile& profile, Worker& worker,
                                                 const std::optional<OnionProxy>& onion_proxy) = 0;

  // The profile's own jobs in one call each, through the relay a chat's sync takes (the
  // profile's route under `onion_proxy`, else the first of the mailbox's swarm, once an
  // interrupted identity rotation is recovered), refused as that route is: the publication of
  // the keys for `mailbox`, which becomes the profile's own mailbox (publish); one
  // call-signalling payload for the chat's contact from the own mailbox, refused as a file's send
  // is (a contact whose request is unanswered, a chat without its contact's mailbox, a
  // self-hosted relay whose invite needs renewal) (call_send); one cover envelope into the own
  // mailbox, nothing at all for a profile that has none (cover_ping).
  virtual base::Result<void, Error> publish_mailbox(Profile& profile, Worker& worker,
                                                    const std::optional<OnionProxy>& onion_proxy,
                                                    std::string_view mailbox) = 0;
  virtual base::Result<void, Error> send_call(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view chat_id,
                                              std::string_view payload) = 0;
  virtual base::Result<void, Error> send_cover(Profile& profile, Worker& worker,
                                               const std::optional<OnionProxy>& onion_proxy) = 0;
  // The publication of the own `mailbox` that opening the profile makes: through the relay a
  // publish takes when a relay client may reach it; while no relay is known, through the plain
  // route when the network set-up names a registry (the worker fetches its relay list before it
  // takes any job, and the publication goes to the swarm that list gives); else nothing goes.
  virtual void publish_own_mailbox(Profile& profile, Worker& worker,
                                   const std::optional<OnionProxy>& onion_proxy,
                                   std::string_view mailbox) = 0;
  // Through the profile's plain route (Relays::relay_route, no swarm asked): the journalled
  // sends re-queued (resume_pending_sends), and the network's state as its status shows it
  // (network_seen).
  virtual void resume_sends(Profile& profile, Worker& worker,
                            const std::optional<OnionProxy>& onion_proxy) = 0;
  virtual void note_network(Profile& profile, Worker& worker,
                            const std::optional<OnionProxy>& onion_proxy, bool online) = 0;

  // The jobs of texts and files posted to the profile's running worker, through `target`.
  // The publication of the profile's keys for `own_mailbox`, its outcome an event.
  virtual void publish(Worker& worker, const RelayTarget& target, std::string own_mailbox) = 0;
  // One-to-one sends, stored on the worker's own connection under its store lock (taken after
  // the caller's state lock): the text journalled and its row "Sending", then the send job
  // posted; the file's row "Sending", then the file job posted (the file is wiped when nothing
  // was posted). A retry journals the chat's text that ended "Not sent" or waits for the
  // network again from its row, under its own id.
  virtual Refusal send_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                           std::string_view contact_mailbox, std::string_view sender_id,
                           std::string_view chat_id, std::string_view message_id,
                           std::string_view text) = 0;
  virtual Refusal send_file(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                            std::string_view contact_mailbox, std::string_view sender_id,
                            std::string_view chat_id, std::string_view message_id,
                            OutgoingFile file) = 0;
  // The same for a file row whose file the worker keeps (its send was journalled): sent again
  // from that copy. kRefusedNotRetryable for a row that is neither.
  virtual Refusal retry_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                            std::string_view contact_mailbox, std::string_view sender_id,
                            std::string_view chat_id, std::string_view message_id) = 0;
  // Delete of a message, whatever its chat or state, with what a text no relay took kept to
  // send it; what it did, or Refused with the worker's code.
  virtual base::Result<Deletion, Error> delete_msg(Worker& worker, std::string_view message_id) = 0;
  // The same of the open identity in one call, under its lock (open_identity.h): Locked while no
  // worker runs for it, else its worker's delete (delete_msg).
  virtual base::Result<Deletion, Error> delete_message(OpenIdentity& open,
                                                       std::string_view message_id) = 0;
  // A chat's disappearing messages: its time-to-live in seconds (0 when it has none or it does
  // not read); the time-to-live stored (0 and below switch it off) in one transaction, for an id
  // that is a chat or a contact only (another id stores nothing and is no error); and the
  // deletion, in one statement, of its settled messages ("AcceptedByRelay", "Fetched", "Acked",
  // "Expired") last written before `now_millis` minus the time-to-live, answering how many went
  // (a time-to-live too long to count in milliseconds finds none). Store in the store's words.
  virtual int64_t thread_ttl(Profile& profile, std::string_view chat_id) = 0;
  // Marks the chat read now, in one transaction: its read mark and the count of unread messages
  // it keeps from it; whether that cleared any unread message (false, nothing written, for an
  // id that is neither a chat nor a contact). Store in the store's words.
  virtual base::Result<bool, Error> mark_read(Profile& profile, std::string_view chat_id) = 0;
  virtual base::Result<void, Error> set_thread_ttl(Profile& profile, std::string_view chat_id,
                                                   int64_t seconds) = 0;
  virtual base::Result<uint64_t, Error> purge_expired(Profile& profile, std::string_view chat_id,
                                                      uint64_t now_millis) = 0;
  // The outgoing row "Failed" of a send refused before it reached the worker.
  virtual Refusal record_refused_send(Worker& worker, std::string_view chat_id,
                                      std::string_view message_id, std::string_view text) = 0;
  virtual Refusal record_refused_file(Worker& worker, std::string_view chat_id,
                                      std::string_view message_id,
                                      const FileDescription& attachment) = 0;
  // What the network status shows: once it turns online after it was seen offline, every
  // journalled send goes at once through `target`.
  virtual void network_seen(Worker& worker, bool online, const RelayTarget& target) = 0;
  // The journalled sends re-queued on the current relay route.
  virtual void resume_pending_sends(Worker& worker, const RelayTarget& target) = 0;
  // The one-chat sync and the account-wide sync (a queued one absorbs the next).
  virtual void sync(Worker& worker, const RelayTarget& target, std::string chat_id) = 0;
  virtual void sync_all(Worker& worker, const RelayTarget& target) = 0;
  // One call-signalling payload for the contact at `contact_mailbox`, sealed end to end, its
  // outcome a "call" event; one cover envelope into the own mailbox.
  virtual void call_send(Worker& worker, const RelayTarget& target, std::string contact_id,
                         std::string chat_id, std::string contact_mailbox, std::string own_mailbox,
                         std::string payload) = 0;
  virtual void cover_ping(Worker& worker, const RelayTarget& target, std::string own_mailbox) = 0;
};

}  // namespace messenger_app::face
