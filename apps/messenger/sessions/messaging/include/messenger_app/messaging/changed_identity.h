// A contact's changed identity: the bundle set aside under "changed_identity:{contact}" when a
// fetched identity differed from the pin, or when the contact's mailbox published the key of a
// device that wrote from a restored account, becomes the new pin once the user accepts it. Runs on
// the messaging worker's connection, in one immediate transaction that also carries the groups'
// roster marks.
#pragma once

#include <functional>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// "resend_unshown:" and a contact id: set when a changed identity is accepted; the next send to
// the contact then takes along, to the keys known now, every text that went to the keys of
// before and that no device of its account confirmed (one_to_one/unshown_sends.h).
std::string resend_unshown_key(std::string_view contact_id);

// Sets the changed identity aside: trust "IdentityChanged" mirrored onto the threads and the
// bundle kept under "changed_identity:{contact}", unless the contact is "Blocked", which stays as
// it is. Either way the pair root agreed with the old key goes (forget_pair_root): its pair
// mailboxes were the old device's. Store on a failed write. Inside the caller's transaction.
Result<void> set_changed_identity_aside(messenger_store::EncryptedDb& db,
                                        std::string_view contact_id,
                                        const messenger_crypto::PrekeyBundle& bundle);

// Marks the groups in which the contact is a member as needing a fresh roster, inside the
// caller's transaction; its error rolls the acceptance back.
using NoteKeyChanged =
    std::function<Result<void>(messenger_store::EncryptedDb& db, std::string_view contact_id)>;

// Pins the pending bundle's identity with trust "Unverified", clears the wallet address,
// mirrors the trust onto the threads, stores the bundle's envelope-wrap key (or none), marks the
// "primary" session stale, empties the record and asks for the unshown sends again
// (resend_unshown_key). ContactNotTrusted, with nothing written,
// when nothing readable is pending or the trust is not "IdentityChanged"; Crypto when the new
// identity cannot be written as a pin that reads back; Store on any store failure. Every
// failure rolls all writes back.
Result<void> accept_changed_identity(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                     const NoteKeyChanged& note_key_changed);

}  // namespace messenger_app::messaging
