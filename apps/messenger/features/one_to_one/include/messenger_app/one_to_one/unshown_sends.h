// The texts a contact's keys of before took and no device of the contact showed: what the next
// send to the contact takes along once the user accepted the contact's changed key (the
// "resend_unshown:" mark that accept_changed_identity sets). A function of a borrowed profile
// database; the database's thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// (message id, text) of each outgoing row of `chat_id` but `except` that a relay took and whose
// receipt never came ("AcceptedByRelay", "Degraded"), oldest first. Files and bodies that do
// not open as text are left out. Store when the rows cannot be read.
Result<std::vector<std::pair<std::string, std::string>>> unshown_sends(
    messenger_store::EncryptedDb& db, const HistoryKey& history_key, std::string_view chat_id,
    std::string_view except);

}  // namespace messenger_app::messaging
