// Sends the user asked for that are not settled yet, kept in the key-value table under
// "accepted_send_v1:<message id>:<contact id>" with full synchronous durability. Calls run on
// the handle's thread: outside a transaction each sets the connection to full synchronous
// durability before it writes; inside one (durable_tx) the connection must be at that level
// already, since SQLite cannot change it there, or the call fails with Db.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/tx_scope.h"

namespace messenger_store {

inline constexpr std::string_view kAcceptedSendPrefix = "accepted_send_v1:";

// One record and the contact it was accepted for.
struct AcceptedSendEntry {
  std::string contact_id;
  base::Bytes record;
  bool operator==(const AcceptedSendEntry&) const = default;
};

// An immediate transaction at full synchronous durability: the journal writes made inside it
// commit together with the rows they decide, and survive a power loss once committed.
Result<TxScope> durable_tx(EncryptedDb& db);

// Records the send. A record for the same message and contact is not overwritten: the call
// fails with the key's constraint error. A message id holding ":" is refused with Db, since
// the message id is read back out of the key up to its next ":".
Result<void> accept_send(EncryptedDb& db, std::string_view message_id, std::string_view contact_id,
                         base::ByteView record);
// Writes a new record over the one stored for the message and contact, which keeps its place
// in acceptance order; false, writing nothing, when there is none.
Result<bool> replace_accepted_send(EncryptedDb& db, std::string_view message_id,
                                   std::string_view contact_id, base::ByteView record);
// Every record, in the order they were accepted.
Result<std::vector<base::Bytes>> accepted_sends(EncryptedDb& db);
// The records of one message, in the order they were accepted.
Result<std::vector<AcceptedSendEntry>> accepted_sends_of(EncryptedDb& db,
                                                         std::string_view message_id);
// Removes the record; an absent one is no error.
Result<void> finish_accepted_send(EncryptedDb& db, std::string_view message_id,
                                  std::string_view contact_id);
// Removes every record of the message, whoever it was for; how many went.
Result<uint64_t> finish_accepted_sends_of(EncryptedDb& db, std::string_view message_id);

}  // namespace messenger_store
