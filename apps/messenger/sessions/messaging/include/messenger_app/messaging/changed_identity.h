// Taking over a contact's changed identity: the bundle set aside under
// "changed_identity:{contact}" when a fetched identity differed from the pin becomes the new pin,
// once the user accepts it. Runs on the messaging worker's connection, in one immediate
// transaction that also carries the groups' roster marks.
#pragma once

#include <functional>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Marks the groups in which the contact is a member as needing a fresh roster, inside the
// caller's transaction; its error rolls the acceptance back.
using NoteKeyChanged =
    std::function<Result<void>(messenger_store::EncryptedDb& db, std::string_view contact_id)>;

// Pins the pending bundle's identity with trust "Unverified", clears the wallet address,
// mirrors the trust onto the threads, stores the bundle's envelope-wrap key (or none), marks the
// "primary" session stale and empties the record. ContactNotTrusted, with nothing written,
// when nothing readable is pending or the trust is not "IdentityChanged"; Crypto when the new
// identity cannot be written as a pin that reads back; Store on any store failure. Every
// failure rolls all writes back.
Result<void> accept_changed_identity(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                     const NoteKeyChanged& note_key_changed);

}  // namespace messenger_app::messaging
