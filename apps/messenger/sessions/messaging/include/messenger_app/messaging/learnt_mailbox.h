// The mailbox a contact names for itself inside its own session, on a contact card or as the
// sender of a group distribution its key signed, and what this profile keeps of it. Free
// function on a borrowed profile database, on its thread, inside the caller's transaction.
#pragma once

#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The named mailbox becomes the contact's ("mb:") only where none is known, so that a replay
// or a later card never moves where the messages go; the latest one named is kept beside it
// ("card_mb:", not for the account's own devices), by which a person met through one mailbox is
// known when they come through another (a contact request's card, a mailbox typed in, a group
// that lists them). Store when an entry cannot be read or written.
Result<void> learn_contact_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                   std::string_view mailbox);

}  // namespace messenger_app::messaging
