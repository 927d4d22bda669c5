// The ack-wait list of a contact: the ids of messages received from that contact whose
// delivery receipt has not been delivered yet, oldest first, at most 64, stored as LF-joined
// text under "ack_wait:<contact>". Every change keeps the contact's receipt-retry state in step
// (an entry per listed id). One owner per profile: the thread of the store handle (the
// messaging worker); no operation opens a transaction, so they run inside a caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr size_t kAckWaitLimit = 64;

std::string ack_wait_key(std::string_view contact_id);

// The listed ids; an absent value, a store error or bytes that are not UTF-8 read as none.
// Lines end at LF (a CR before it is dropped); empty lines are skipped.
std::vector<std::string> ack_wait_list(messenger_store::EncryptedDb& db,
                                       std::string_view contact_id);

// Appends the id unless listed (it keeps its place), keeps the newest 64, rewrites the value,
// drops the retry entries of ids no longer listed and creates or ages the id's entry. Store
// when the list cannot be read or written: the stored list is then left as it was. An id that
// is empty or holds a CR or LF could not be listed faithfully and is ignored. `device` is the
// contact's device the message came from, whose session and envelope key its receipt takes.
Result<void> ack_wait_push_at(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view message_id, uint64_t now,
                              std::string_view device = kPrimaryDevice);
Result<void> ack_wait_push(messenger_store::EncryptedDb& db, std::string_view contact_id,
                           std::string_view message_id);

// Removes every occurrence of the id and, once that is written, the retry entries of ids no
// longer listed. Failures change nothing further and are not reported.
void ack_wait_remove(messenger_store::EncryptedDb& db, std::string_view contact_id,
                     std::string_view message_id);

}  // namespace messenger_app::messaging
