/*
 * Turns stored attachment descriptors into decrypted files in the media directory.
 * retry_attachments walks the pending rows, decrypts each descriptor and hands it to
 * fetch_attachment_to, which fetches the ciphertext as one blob or through its chunk manifest,
 * checks it, decrypts it and stores the file. The outcome, a path or a failure notice, goes back
 * into the row as its new encrypted body. Rows that may not be downloaded yet, or cannot be read,
 * are skipped and stay pending for a later pass.
 */
#include "messenger_app/attachments/attachment_download.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "core_policy/attachment.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/media/mime_types.h"
#include "messenger_app/messaging/attachment_content.h"
#include "messenger_app/runtime/windowed.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/staging.h"

namespace messenger_app::messaging {

namespace {

namespace rc = messenger_relay_client;
namespace store = messenger_store;
using core_protocol::attachment::types::AttachmentChunkManifest;
using ChunkAnswer = base::Result<base::Bytes, rc::RelayClientError>;

// Says nothing about the content, so a descriptor with this type gets one derived from its file
// name instead.
constexpr std::string_view kOctetStream = "application/octet-stream";

// The final component of the descriptor's name when it is a plain UTF-8 name, else
// "attachment": a peer's name never leaves the media directory.
std::string stored_name(std::string_view filename) {
  if (!base::valid_utf8(filename)) return "attachment";
  // filename() drops every directory part: "../../x/photo.jpg" gives "photo.jpg", while "x/" gives
  // an empty name and "x/.." gives "..", which the check below turns into the fallback.
  const std::filesystem::path name = std::filesystem::path(filename).filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return "attachment";
  return text;
}

// Whether `chat_id` is a chat of one of `kinds` that names a group or channel: a bare prefix
// names none whose files to fetch.
bool names_a_chat_of(std::string_view chat_id, std::initializer_list<store::ChatKind> kinds) {
  return !store::chat_subject(chat_id).empty() &&
         std::ranges::find(kinds, store::chat_kind(chat_id)) != kinds.end();
}

// Whether the row of `chat_id` may be downloaded now.
store::Result<bool> eligible(store::EncryptedDb& db,
                             const std::vector<store::ChatThreadRow>& threads,
                             std::string_view chat_id) {
  // The first thread with this chat id decides. The rule for groups after the loop is reached only
  // by chats that have no thread row.
  for (const store::ChatThreadRow& thread : threads) {
    if (thread.chat_id != chat_id) continue;
    const std::optional<std::string> trust =
        TRY(store::get_crypto_contact_trust(db, thread.contact_id));
    // A stored trust value settles the matter: any value other than these three blocks the
    // download.
    if (trust) return *trust == "Trusted" || *trust == "Verified" || *trust == "Unverified";
    // A channel's own thread, once the channel is known here.
    return thread.contact_id == chat_id && names_a_chat_of(chat_id, {store::ChatKind::Channel}) &&
           channels::load_channel(db, store::chat_subject(chat_id)).has_value();
  }
  return names_a_chat_of(
      chat_id, {store::ChatKind::Group, store::ChatKind::MlsGroup, store::ChatKind::Channel});
}

// A stored descriptor that cannot be read is reported once per process, not once per pass.
void report_unreadable(std::string_view message_id) {
  // The set outlives each pass, and the mutex covers passes running on different threads.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> reported;
  std::lock_guard lock(mutex);
  if (!reported.emplace(message_id).second) return;
  base::diag("attachments", "pending attachment " + std::string(message_id) +
                                " has an unreadable descriptor; left pending");
}

}  // namespace

// Fetches at most kChunkFetchesInFlight chunks at a time and checks each one against its id; the
// hash of the whole is left to open_attachment_ciphertext. The accepting callback changes `total`,
// `failure` and `slots` without a lock, so it relies on run_windowed calling it for one answer at
// a time.
Result<base::Bytes> fetch_chunked_ciphertext_with(const AttachmentChunkManifest& manifest,
                                                  const ChunkFetch& fetch, std::stop_token stop) {
  // Checked before any fetch: a manifest with a count of 3 but two chunks listed fails here
  // without traffic.
  if (!manifest.validate()) return base::fail(MessagingError::Kind::Crypto);
  const std::vector<std::string> ids = manifest.ids_in_order();
  // One slot per manifest position, so the order of arrival does not matter: chunks finishing as
  // 2, 0, 1 are still joined as 0, 1, 2.
  std::vector<std::optional<base::Bytes>> slots(ids.size());
  uint64_t total = 0;
  std::optional<MessagingError> failure;
  const bool complete = runtime::run_windowed<ChunkAnswer>(
      ids.size(), kChunkFetchesInFlight,
      [&](size_t i, std::stop_token task_stop) { return fetch(ids[i], std::move(task_stop)); },
      [&](size_t i, ChunkAnswer answer) {
        if (!answer) {
          failure = MessagingError::relay(answer.error());
          return false;
        }
        const uint64_t length = answer->size();
        // Compared by subtraction so that a huge length cannot overflow the sum. With 10 bytes
        // left under the limit, a chunk of 10 is taken and one of 11 is refused.
        if (length > kMaxChunkedCiphertext - total) {  // total never passes the limit
          failure = MessagingError::attachment_too_large(total + length, kMaxChunkedCiphertext);
          return false;
        }
        total += length;
        // The call gives a true result when the hash matches the id, so the negation is the
        // tampered case.
        if (!core_policy::attachment::reject_tampered_chunk(content_id(*answer), ids[i])) {
          failure = MessagingError(MessagingError::Kind::Crypto);
          return false;
        }
        slots[i] = std::move(answer).value();
        return true;
      },
      stop);
  // Asked before `complete`, so that a run ended by a bad chunk reports that failure and not a
  // stop.
  if (failure) return base::fail(*failure);
  if (!complete) return base::fail(MessagingError::stopped());
  base::Bytes whole;
  whole.reserve(total);
  for (const std::optional<base::Bytes>& slot : slots) {
    // A gap is an error, never a shortened ciphertext.
    if (!slot) return base::fail(MessagingError::Kind::Crypto);
    whole.insert(whole.end(), slot->begin(), slot->end());
  }
  return whole;
}

Result<base::Bytes> fetch_chunked_ciphertext(const rc::RelayClient& relay,
                                             const AttachmentChunkManifest& manifest,
                                             std::stop_token stop) {
  return fetch_chunked_ciphertext_with(
      manifest,
      [&relay](std::string_view chunk_id, std::stop_token task_stop) {
        const rc::RelayClient own = relay;  // copies share the connection pool
        return own.fetch_blob(chunk_id, std::move(task_stop));
      },
      std::move(stop));
}

// The hash covers the ciphertext, so wrong or altered bytes are refused before the key is used.
// Whole and chunked downloads both pass through here.
Result<base::Bytes> open_attachment_ciphertext(const AttachmentDescriptor& descriptor,
                                               base::Bytes ciphertext) {
  if (content_id(ciphertext) != descriptor.hash) return base::fail(MessagingError::Kind::Crypto);
  return decrypt_attachment(descriptor.key, descriptor.nonce, std::move(ciphertext));
}

Result<std::filesystem::path> fetch_attachment_to(const rc::RelayClient& relay,
                                                  const AttachmentDescriptor& descriptor,
                                                  const media::MediaKey& media_key,
                                                  const std::filesystem::path& media_dir,
                                                  std::stop_token stop) {
  // The announced size is tested first, so a file over the limit costs no fetch. The chunked path
  // counts the bytes that really arrive as well.
  if (descriptor.size > kMaxDownloadSize)
    return base::fail(MessagingError::attachment_too_large(descriptor.size, kMaxDownloadSize));
  base::Bytes ciphertext;
  // The sender adds a manifest only when the ciphertext was split; without one the blob id names
  // the whole ciphertext.
  if (descriptor.chunks) {
    ciphertext = TRY(fetch_chunked_ciphertext(relay, *descriptor.chunks, stop));
  } else {
    auto blob = relay.fetch_blob(descriptor.blob_id, stop);
    if (!blob) return base::fail(MessagingError::relay(blob.error()));
    ciphertext = std::move(blob).value();
  }
  const base::Bytes plaintext = TRY(open_attachment_ciphertext(descriptor, std::move(ciphertext)));
  const std::string name = stored_name(descriptor.filename);
  const std::string_view mime =
      descriptor.mime == kOctetStream ? media::mime_from_name(name) : descriptor.mime;
  auto path =
      media::store_media_file(media_key, media_dir, descriptor.blob_id, name, mime, plaintext);
  if (!path) return base::fail(MessagingError::Kind::Store);
  return std::move(path).value();
}

// One pass over the pending attachments. A failed download does not end the pass: it is written to
// its row as a notice and the next row follows. A store error or a stop does end it, and rows
// already updated stay updated.
Result<void> retry_attachments(store::EncryptedDb& db, const HistoryKey& history_key,
                               const rc::RelayClient* relay,
                               const std::optional<std::filesystem::path>& media_dir,
                               std::optional<std::string_view> chat_id, std::stop_token stop) {
  // Without a relay or a media directory there is nothing to do; this counts as success and leaves
  // the rows pending.
  if (!relay || !media_dir) return {};
  const std::vector<store::ChatThreadRow> threads = TRY(store::list_chat_threads(db));
  const std::vector<store::PendingAttachment> pending =
      TRY(store::pending_attachments(db, chat_id));
  const media::MediaKey media_key = media::media_key(history_key);
  for (const store::PendingAttachment& row : pending) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const std::optional<store::ChatRoute> route =
        TRY(store::chat_message_route(db, row.message_id));
    // An ineligible row is left as it is, so a later pass can fetch it once the contact's trust or
    // the channel's record allows it.
    if (!route || !TRY(eligible(db, threads, route->chat_id))) continue;
    auto opened = decrypt_history(history_key, row.encrypted_descriptor);
    // Stays empty both when decryption fails and when the decrypted text does not parse; the two
    // cases are reported alike.
    std::optional<AttachmentDescriptor> descriptor;
    if (opened) descriptor = parse_attachment(opened->view());
    if (!descriptor) {
      report_unreadable(row.message_id);
      continue;
    }
    auto stored = fetch_attachment_to(*relay, *descriptor, media_key, *media_dir, stop);
    // Must come before the body is written: a fetch cut short by the stop also returns an error,
    // and would otherwise be recorded as a failed download.
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const std::string body =
        stored ? "[attachment: " + descriptor->filename + " → " + stored->string() + "]"
               : inbound::attachment_notice(*descriptor, kDownloadFailedStatus);
    // The flag tells the store whether a file was saved, so the failure notice is written with
    // false.
    TRY(store::update_inbound_body(db, row.message_id,
                                   encrypt_history(history_key, base::as_bytes(body)),
                                   stored.has_value()));
  }
  return {};
}

}  // namespace messenger_app::messaging
