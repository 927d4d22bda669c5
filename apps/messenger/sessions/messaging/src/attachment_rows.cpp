/*
 * Keeps the local record of attachments a user sends: the row body shown for one, the relay
 * receipts, a copy of the file and the sealed descriptor. Rows are told apart from plain messages
 * by decrypting the body under the history key and parsing it as an attachment. Several writes
 * here drop their result, so a failed write does not stop the send that called them.
 */
#include "messenger_app/messaging/attachment_rows.h"

#include <vector>

#include "json/codec.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/media/mime_types.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

namespace {

// Whether a sealed row body opens to an attachment payload.
bool is_attachment_body(const HistoryKey& history_key, base::ByteView sealed) {
  // Anything shorter than the nonce cannot be a sealed body, so it is turned away before
  // decryption.
  if (sealed.size() <= kHistoryNonceSize - 1) return false;
  auto body = decrypt_history(history_key, sealed);
  return body && parse_attachment(body->view()).has_value();
}

}  // namespace

// The body has the same form as a real descriptor, so the row is recognised as an attachment
// although only the name, size and a generic type are filled in.
base::Bytes attachment_row_body(std::string_view filename, uint64_t size) {
  AttachmentDescriptor placeholder;
  placeholder.size = size;
  placeholder.filename = std::string(filename);
  placeholder.mime = "application/octet-stream";
  return attachment_plaintext(placeholder);
}

void store_attachment_receipts(store::EncryptedDb& db, std::string_view blob_id,
                               std::span<const relay_receipts::BlobReceiptV1> receipts) {
  // An empty list returns early, which leaves receipts stored earlier for the blob in place.
  if (receipts.empty()) return;
  std::vector<relay_receipts::BlobReceiptV1> list(receipts.begin(), receipts.end());
  std::string key = "blob_receipts_v1/";
  key.append(blob_id);
  (void)store::put_blob(db, key, base::as_bytes(wire_json::to_json(list)));
}

std::optional<std::string> last_failed_attachment_row(store::EncryptedDb& db,
                                                      const HistoryKey& history_key,
                                                      std::string_view chat_id) {
  auto rows = store::list_chat_messages(db, chat_id);
  if (!rows) return std::nullopt;
  // Walks the listing from its end, so the last matching row is the one returned. Direction and
  // status are tested first, which limits decryption to failed outgoing rows.
  for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
    if (row->direction == "out" && row->status == store::kStatusFailed &&
        is_attachment_body(history_key, row->encrypted_body_blob))
      return row->message_id;
  }
  return std::nullopt;
}

// A failed listing or journal lookup ends the pass with its error, while a row that could not be
// marked is skipped over and the rest still go on.
store::Result<void> fail_abandoned_attachment_rows(store::EncryptedDb& db,
                                                   const HistoryKey& history_key) {
  for (const store::OutgoingRow& row :
       TRY(store::outgoing_rows_with_status(db, store::kStatusSending))) {
    // A journalled send goes again when the sends resume.
    if (!TRY(store::accepted_sends_of(db, row.message_id)).empty()) continue;
    if (is_attachment_body(history_key, row.encrypted_body_blob))
      (void)fail_with_reason(db, row.message_id, kSendInterrupted);
  }
  return base::ok();
}

// The file is stored under a key derived from the history key, so it opens only with the same
// history key.
void keep_sent_attachment_copy(const HistoryKey& history_key,
                               const std::optional<std::filesystem::path>& media_dir,
                               const AttachmentDescriptor& descriptor, base::ByteView plaintext) {
  if (!media_dir) return;
  (void)media::store_media_file(media::media_key(history_key), *media_dir, descriptor.blob_id,
                                descriptor.filename, media::mime_from_name(descriptor.filename),
                                plaintext);
}

void keep_sent_descriptor(store::EncryptedDb& db, const HistoryKey& history_key,
                          std::string_view message_id, base::ByteView payload) {
  const base::Bytes sealed = encrypt_history(history_key, payload);
  (void)store::put_bounded_value(
      db, messenger_store::kSentDescriptorPrefix,
      std::string(messenger_store::kSentDescriptorPrefix).append(message_id), sealed,
      kSentDescriptorsKept);
}

std::optional<base::SecretBytes> sent_descriptor(store::EncryptedDb& db,
                                                 const HistoryKey& history_key,
                                                 std::string_view message_id) {
  auto sealed =
      store::get_blob(db, std::string(messenger_store::kSentDescriptorPrefix).append(message_id));
  if (!sealed) return std::nullopt;
  auto payload = decrypt_history(history_key, *sealed);
  // Parsing serves only as a check; the decrypted bytes themselves are returned, so the caller
  // gets exactly the payload that was kept.
  if (!payload || !parse_attachment(payload->view())) return std::nullopt;
  return std::move(payload).value();
}

}  // namespace messenger_app::messaging
