// Sending a picked file: the bounded read under the relays' published size limit, the content
// encryption, the replication to the recipient swarm's blob relays, and for a contact the
// descriptor delivered as one sealed message with the row's final status; for a group or
// channel only the payload, which its caller sends. Blocking functions on the messaging
// worker's thread with its store handle; a raised stop ends them at the next request, after
// which nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/attachments/attachment_replication.h"
#include "messenger_app/attachments/blob_targets.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Without a published limit (or without relays) no file may exceed this.
inline constexpr uint64_t kMaxOutboundAttachment = 104857600;
// Subtracted from each relay's announced max_attachment_bytes: the content tag.
inline constexpr uint64_t kAttachmentTagBytes = 16;

struct OutboundFile {
  base::Bytes bytes;
  std::string name;  // of the opened source
};

// Store for a file that cannot be examined, opened or read; AttachmentTooLarge {size, limit}
// before reading when its size is known to be over the limit, {limit + 1, limit} when more
// bytes come than the limit allows.
Result<OutboundFile> read_outbound_attachment(
    std::span<const messenger_relay_client::RelayClient* const> relays,
    std::string_view file_reference, std::stop_token stop = {});

// One file for one contact. The row `message_id` is already stored in "Sending".
struct AttachmentSend {
  std::string_view contact_id;
  std::string_view contact_mailbox;
  std::string_view chat_id;
  std::string_view message_id;
  std::string_view file_reference;
};

// The send-file job: ends with the row's status written, or the first failure (the worker
// marks the row "Failed"; RecipientHasNoEnvelopeKey marks it here). Attachments never go over
// onion routes: an onion-only transport is Relay(ProxyRequired) before any request.
Result<void> cached_send_attachment(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                                    const std::optional<std::filesystem::path>& media_dir,
                                    const AttachmentSend& send,
                                    const messenger_relay_client::TransportConfig& transport,
                                    SessionCache& sessions, std::stop_token stop = {},
                                    const UploadProgressFn& progress = {});

struct AttachmentPayload {
  base::Bytes payload;  // the magic and the descriptor's JSON
  std::string filename;
};

// A group or channel attachment stored on `targets`; the sender token is for `mailbox`. With
// no relay holding the whole attachment: the last relay's refusal (AttachmentNotAcknowledged
// for a receipt refused), else Relay(ProxyRequired).
Result<AttachmentPayload> build_attachment_payload_swarm(std::span<const BlobTarget> targets,
                                                         std::string_view file_reference,
                                                         std::string_view mailbox,
                                                         messenger_store::EncryptedDb& db,
                                                         std::stop_token stop = {});

}  // namespace messenger_app::messaging
