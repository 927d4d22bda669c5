// Sends the user asked for that are not settled yet, kept in the key-value table under
// "accepted_send_v1:<message id>:<contact id>" with full synchronous durability. Calls run
// on the handle's thread outside any transaction: inside one they fail with Db.
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_store {

inline constexpr std::string_view kAcceptedSendPrefix = "accepted_send_v1:";

// Records the send. A record for the same message and contact is not overwritten: the call
// fails with the key's constraint error. A message id holding ":" is refused with Db, since
// the message id is read back out of the key up to its next ":".
Result<void> accept_send(EncryptedDb& db, std::string_view message_id, std::string_view contact_id,
                         base::ByteView record);
// Every record, in the order they were accepted.
Result<std::vector<base::Bytes>> accepted_sends(EncryptedDb& db);
// Removes the record; an absent one is no error.
Result<void> finish_accepted_send(EncryptedDb& db, std::string_view message_id,
                                  std::string_view contact_id);

}  // namespace messenger_store
