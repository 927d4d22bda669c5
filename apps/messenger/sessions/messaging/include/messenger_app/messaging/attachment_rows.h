// Attachment rows of the chat history and what is kept of a sent attachment: the placeholder
// body of an outgoing row, the relays' blob receipts, the retry's search for the last failed
// attachment, the start-up repair of rows left in "Sending", the sealed copy of a sent file and
// the payload its message carried. Free functions on a borrowed profile database, used on its
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/history.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"
#include "relay_receipts/blob_receipt.h"

namespace messenger_app::messaging {

// The payload of a descriptor that names the file and its size and nothing else (no ids, no
// key): the body of an outgoing attachment row, whose key goes only to the recipient.
base::Bytes attachment_row_body(std::string_view filename, uint64_t size);

// Writes the accepted receipts of one send as a JSON array under "blob_receipts_v1/{blob_id}";
// an empty list writes nothing. A failed write leaves no trace.
void store_attachment_receipts(messenger_store::EncryptedDb& db, std::string_view blob_id,
                               std::span<const relay_receipts::BlobReceiptV1> receipts);

// The message id of the chat's newest outgoing attachment row in "Failed", whose send a retry
// takes over; nothing when there is none or the rows cannot be read.
std::optional<std::string> last_failed_attachment_row(messenger_store::EncryptedDb& db,
                                                      const HistoryKey& history_key,
                                                      std::string_view chat_id);

// Sets every outgoing attachment row left in "Sending" to "Failed" with the reason
// kSendInterrupted (its upload ran in a worker that no longer exists), unless its send is
// journalled to go again; other rows keep their status. Only a failed listing is an error.
messenger_store::Result<void> fail_abandoned_attachment_rows(messenger_store::EncryptedDb& db,
                                                             const HistoryKey& history_key);

// Keeps the sent file sealed in the media store under the descriptor's blob id, typed by its
// file name. Without a media directory nothing is kept; a failure is dropped, the send stands.
void keep_sent_attachment_copy(const HistoryKey& history_key,
                               const std::optional<std::filesystem::path>& media_dir,
                               const AttachmentDescriptor& descriptor, base::ByteView plaintext);

// "sent_descriptor:" and a message id: the payload that a one-to-one file's message carried (the
// descriptor with the file's key), sealed with the history key. The row holds only the
// placeholder, so this is what lets the file go again to a device of the contact that it never
// reached (unshown_sends.h) while the relays still hold its blob. The newest
// kSentDescriptorsKept are kept.
inline constexpr int64_t kSentDescriptorsKept = 1024;

// A failure is dropped: the file then goes again to no other device, the send stands.
void keep_sent_descriptor(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                          std::string_view message_id, base::ByteView payload);
// The kept payload of the file sent as `message_id`; nothing when none is kept or it does not
// open.
std::optional<base::SecretBytes> sent_descriptor(messenger_store::EncryptedDb& db,
                                                 const HistoryKey& history_key,
                                                 std::string_view message_id);

}  // namespace messenger_app::messaging
