// The texts and files a contact's keys of before took and no device of the contact showed: what
// the next send to the contact takes along once the user accepted the contact's changed key (the
// "resend_unshown:" mark that accept_changed_identity sets), and what it owes, each to it alone,
// the devices that the contact's device list added since its sends went out. Functions of a
// borrowed profile database; the database's thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// (message id, payload) of each outgoing row of `chat_id` but `except` that a relay took and
// whose receipt never came ("AcceptedByRelay", "Degraded"), oldest first: a text as it is, a
// file as the descriptor its message carried (sent_descriptor). A file whose descriptor is not
// kept and a body that opens as neither are left out. Store when the rows cannot be read.
Result<std::vector<std::pair<std::string, std::string>>> unshown_sends(
    messenger_store::EncryptedDb& db, const HistoryKey& history_key, std::string_view chat_id,
    std::string_view except);

// Device id (as send targets name it) to the ids of the sends still owed to that device alone.
using OwedCopies = std::map<std::string, std::vector<std::string>>;

// "resend_owed:" and a contact id: the contact's OwedCopies as JSON.
std::string owed_copies_key(std::string_view contact_id);

// The contact's owed copies, with the devices that its device list added since the last send
// (registration::contact_devices_added) taken up: each owes the unshown sends of `chat_id` but
// `except` that it is not owed yet. The mark goes and the record is written in one
// transaction. Store when they cannot be read or written.
Result<OwedCopies> take_up_owed_copies(messenger_store::EncryptedDb& db,
                                       const HistoryKey& history_key, std::string_view contact_id,
                                       std::string_view chat_id, std::string_view except);

// Writes what is still owed; an empty record goes.
Result<void> keep_owed_copies(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              const OwedCopies& owed);

}  // namespace messenger_app::messaging
