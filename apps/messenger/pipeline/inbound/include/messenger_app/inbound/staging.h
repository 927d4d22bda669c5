// Staged intake of decrypted envelopes: the staged row written in the transaction that advances
// its session, the visible chat row (or attachment notice) of a user-visible payload, the chat
// thread of a new sender, the finishing step that marks an envelope handled and drops its row,
// and the test that profile backups apply to staged rows. Free functions on the borrowed profile
// database, on its thread (the messaging worker's); none opens a network request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging::inbound {

inline constexpr std::string_view kAttachmentAwaited = "загрузка ожидается";
inline constexpr std::string_view kAttachmentGhostRefused =
    "не загружено в режиме Призрак: загрузка вложений через onion не поддерживается";

// False for what the dispatch settles without a chat row: delivery receipts, self echoes from
// "self-devices", 40-byte pair roots, contact cards, call signals, MLS controls and group
// payloads (any "\0TGRPD", "\0TGRPK", "\0TGRPR" or "\0TGRPM" stem, and owner snapshots); true for
// everything else.
bool visible(std::string_view contact_id, base::ByteView plain);

// Stages the decrypted `plain` of `envelope` under its id, sealed with the history key, and
// writes the chat row of a visible payload, unless a row of another chat or an outgoing row
// holds that id, which stays as it is. Nothing at all for a "Blocked" contact or a call
// signal. Opens no transaction: the decryption stage calls it inside the one that saves the
// advanced session. Store on any failure.
Result<void> stage(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                   const messenger_relay_protocol::Envelope& envelope, std::string_view contact_id,
                   std::string_view chat_id, std::string_view account_slot, std::string_view device,
                   const messenger_crypto::MessengerSession& session, base::ByteView plain,
                   bool onion_only);

// The staged record of a row's opened body (its JSON); none when it does not read. The wire
// codec's reader of the record, envelope included, is compiled here once.
std::optional<PendingInbound> read_staged_record(base::ByteView record_json);

// In one immediate transaction: the handled marker of the id, and its staged row deleted.
// Store on any failure, with both rolled back.
Result<void> finish(messenger_store::EncryptedDb& db, std::string_view envelope_id);

// The incoming "Fetched" row of the envelope in `chat_id` (an existing row keeps its time
// bucket): the text read as UTF-8 with replacement characters, or for an attachment its notice
// and the pending download row. Store on any failure.
Result<void> store_visible(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                           std::string_view envelope_id, std::string_view chat_id,
                           base::ByteView plain, bool onion_only);

// The chat body of an attachment: compact JSON, keys in sorted order,
// {"_m":1,"att":{"dir":"in","failed":true,"filename":…},"t":"text","text":…}.
std::string attachment_notice(const AttachmentDescriptor& descriptor, std::string_view text);

// Creates the chat thread of a visible payload's sender when it has none, with the contact's
// trust ("PendingInbound" without a contact row); nothing for a "Blocked" contact.
Result<void> ensure_thread(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           std::string_view chat_id, base::ByteView plain);

// The contact under which a backup carries the staged row `record_json` of `envelope_id`;
// nothing when the row is left out (no bound id, or a payload that makes no chat row, such as an
// MLS control waiting to apply); Store for a record that does not read, belongs to another
// envelope or is bound to another id.
Result<std::optional<std::string>> backup_contact(std::string_view envelope_id,
                                                  base::ByteView record_json);

}  // namespace messenger_app::messaging::inbound
