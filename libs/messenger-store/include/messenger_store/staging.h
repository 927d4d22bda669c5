// Inbound staging: decrypted envelopes not yet dispatched (`inbound_pending`), sealed
// descriptors of attachments still downloading (`pending_attachments`), and the unread count
// of a chat. Calls run on the handle's thread, inside the caller's transaction when one is
// open, except update_inbound_body, which opens its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

struct StagedInbound {
  std::string envelope_id;
  base::Bytes encrypted_body;

  bool operator==(const StagedInbound&) const = default;
};

struct PendingAttachment {
  std::string message_id;
  base::Bytes encrypted_descriptor;

  bool operator==(const PendingAttachment&) const = default;
};

// Stages the envelope; staging an id again replaces it and moves it behind all others.
Result<void> put_inbound_pending(EncryptedDb& db, std::string_view envelope_id,
                                 std::string_view contact_id, base::ByteView encrypted_body);
// Every staged envelope in arrival order.
Result<std::vector<StagedInbound>> list_inbound_pending(EncryptedDb& db);
Result<void> finish_inbound(EncryptedDb& db, std::string_view envelope_id);
// Received messages of the chat stored strictly after `after_ms`: the kept count when it is
// kept from that mark, else counted from the index of the chat's received messages by time.
Result<int64_t> count_inbound_after(EncryptedDb& db, std::string_view chat_id, int64_t after_ms);
// Keeps the chat's count of received messages from `read_at_ms` on (the chat's read mark),
// which the store then follows through every message written, so that count_inbound_after from
// that mark reads one row. A chat keeps one such count, from its last mark.
Result<void> keep_unread_from(EncryptedDb& db, std::string_view chat_id, int64_t read_at_ms);
// The count each chat keeps (keep_unread_from), by chat id. A chat that ever received a
// message keeps one; a chat without any has none.
struct KeptUnread {
  int64_t read_at = 0;
  int64_t unread = 0;
};
Result<std::map<std::string, KeptUnread>> kept_unread_counts(EncryptedDb& db);

Result<void> put_pending_attachment(EncryptedDb& db, std::string_view message_id,
                                    base::ByteView encrypted_descriptor);
// The attachments of the chat's messages (of all chats without one), oldest message first;
// a descriptor whose message is gone is not listed.
Result<std::vector<PendingAttachment>> pending_attachments(EncryptedDb& db,
                                                           std::optional<std::string_view> chat_id);
// Replaces a received message's body and, with `clear_attachment`, drops its pending
// attachment, both or neither in one immediate transaction. NestedTransaction inside one.
Result<void> update_inbound_body(EncryptedDb& db, std::string_view message_id,
                                 base::ByteView encrypted_body, bool clear_attachment);

}  // namespace messenger_store
