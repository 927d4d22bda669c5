// This device's own sender chain of a group: a 32-byte chain key and iteration kept in the
// sender-chain table under the own mailbox id, with its binding (a fresh random generation and
// this device's identity key) kept like a receive slot's. Every new chain sets the group's
// rekey mark, which the distribution clears once the other devices have it. Free functions on
// a borrowed profile database, on its thread.
#pragma once

#include <string_view>

#include "base/secret.h"
#include "core_crypto/group_sender_key.h"
#include "messenger_app/groups/payloads.h"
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

// What this device distributes of its chain: the chain (made as ensure_my_send_chain makes
// it), its binding, and the distribution plaintext signed by the identity the binding names,
// carrying the account's identity binding where the account has a request identity.
struct OwnDistribution {
  core_crypto::group_sender_key::SenderChain chain;
  ChainBinding binding;
  base::SecretBytes payload;
};
// ensure_my_send_chain's errors, Crypto for a chain without binding or one bound to no own
// identity, own_identity_binding's errors.
messaging::Result<OwnDistribution> own_distribution(messenger_store::EncryptedDb& db,
                                                    std::string_view group_id,
                                                    std::string_view own_mailbox);

}  // namespace messenger_app::groups::v2
