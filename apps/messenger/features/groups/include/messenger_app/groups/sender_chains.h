// This device's own sender chain of a group: a 32-byte chain key and iteration kept in the
// sender-chain table under the own mailbox id, with its binding (a fresh random generation and
// this device's identity key) kept like a receive slot's. Every new chain sets the group's
// rekey mark, which the distribution clears once the other devices have it. Free functions on
// a borrowed profile database, on its thread.
#pragma once

#include <string_view>

#include "core_crypto/group_sender_key.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

// A new own chain (random key, iteration 0) with a new binding, replacing the previous pair,
// and the rekey mark set. Opens no transaction: a caller that needs the three writes together
// runs it inside its own. Stops at the first failing step.
messaging::Result<void> rekey_self(messenger_store::EncryptedDb& db, std::string_view group_id,
                                   std::string_view own_mailbox);

// The own chain as stored when it and its binding are both there and its key is 32 bytes;
// otherwise a fresh pair made in one immediate transaction and read back. Store for a failed
// read or write (a failed read never leads to a fresh chain), Crypto for an unreadable binding
// or a chain read back with a key of another length.
messaging::Result<core_crypto::group_sender_key::SenderChain> ensure_my_send_chain(
    messenger_store::EncryptedDb& db, std::string_view group_id, std::string_view own_mailbox);

}  // namespace messenger_app::groups::v2
