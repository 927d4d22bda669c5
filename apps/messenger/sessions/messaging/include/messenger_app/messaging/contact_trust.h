// Contact trust: accepting and declining contact requests, blocking and unblocking with the
// trust before the block remembered ("preblock:{contact}"), the trust kept over a new session
// and carried by a session rewrite, the mirror of a contact's trust onto its chat threads, and
// the threads that the chat list shows. Free functions on a borrowed profile database, used on
// its thread: accept and decline on the messaging worker's connection, block, unblock and the
// listings on the IPC connection; every write sequence runs in one immediate transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/chats.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The trust fields that a rewrite of a contact's "primary" session row keeps.
struct SessionTrust {
  std::string trust_state;
  std::string safety_number_hash;
  bool stale_after_restore = false;

  bool operator==(const SessionTrust&) const = default;
};

// Sets the contact's trust to "Unverified" whatever it was, without the verification stamp,
// and mirrors it onto its threads.
Result<void> accept_contact_request(messenger_store::EncryptedDb& db, std::string_view contact_id);

// Forgets a "PendingInbound" contact's chats, messages and everything it was called, then
// deletes the media files in `attachments_dir` that only its messages name. The sender is not
// blocked: the channel their later messages come through stays (the contact row, still
// "PendingInbound" and without a thread, its sessions, pair mailboxes, reply mailbox and keys),
// so that their next message opens, is acknowledged and comes in as a new request. False, with
// nothing changed, when the contact is not (or no longer) "PendingInbound". Deletion failures
// of single files are passed over.
Result<bool> decline_contact_request(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                     const HistoryKey& history_key,
                                     const std::optional<std::filesystem::path>& attachments_dir);

// At worker start: declines every request hidden by a "declined_req:" marker, then deletes all
// markers and returns how many were declined. The first failed decline ends the call with the
// markers left in place.
Result<uint64_t> forget_requests_declined_by_hiding(
    messenger_store::EncryptedDb& db, const HistoryKey& history_key,
    const std::optional<std::filesystem::path>& attachments_dir);

// Whether a "PendingInbound" thread is hidden by its marker (signed 64-bit decimal Unix
// milliseconds): no inbound message newer than the mark, or a count that cannot be read.
bool request_declined(messenger_store::EncryptedDb& db, const messenger_store::ChatThreadRow& row);

// Blocks the contact, remembering its trust unless it is already blocked, or unblocks it,
// restoring the remembered trust (else trust_for_unremembered_block). Both stamp the verified
// time. Unblocking a contact that is not blocked writes nothing.
Result<void> set_contact_blocked(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                 bool blocked);

// The trust remembered by the block: "Verified", "Unverified", "PendingInbound" or
// "IdentityChanged"; nothing for any other value.
Result<std::optional<std::string>> trust_before_block(messenger_store::EncryptedDb& db,
                                                      std::string_view contact_id);

// "Unverified" when one of the contact's threads has an outgoing message, else
// "PendingInbound".
Result<std::string> trust_for_unremembered_block(messenger_store::EncryptedDb& db,
                                                 std::string_view contact_id);

// "Blocked", "Verified", "PendingInbound" and "IdentityChanged" stay; anything else, and none,
// give "Unverified".
std::string trust_kept_over_session_rise(std::optional<std::string_view> previous);

// The trust fields of the contact's newest "primary" session; "Unverified", "" and false when
// there is none or it cannot be read.
SessionTrust preserved_trust(messenger_store::EncryptedDb& db, std::string_view contact_id);

// Writes the trust onto each of the contact's threads (which moves them to the top of the chat
// list); returns how many.
Result<uint64_t> mirror_contact_trust_to_threads(messenger_store::EncryptedDb& db,
                                                 std::string_view contact_id,
                                                 std::string_view trust_state);

// The threads that the chat list and search show, newest first: blocked contacts' threads read
// "Blocked", hidden requests are left out.
Result<std::vector<messenger_store::ChatThreadRow>> visible_chat_threads(
    messenger_store::EncryptedDb& db);

}  // namespace messenger_app::messaging
