// The start-up repair of group and MLS messages whose broadcast an earlier worker did not finish
// and that nothing journals. Such a row is stored "Sending" before its copies go out; a
// journalled one goes again when the sends resume, as a one-to-one text does, but a row still
// "Sending" without its entry when a worker starts (an older program's, cut short by a shutdown
// or by the program ending) is sent by nothing and would otherwise wait forever.
#pragma once

#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// Sets the outgoing rows of "group:" and "mls:" chats that are still "Sending" and not
// journalled to "Failed", so that they show as not sent and can be sent again. Rows of other
// chats are left alone; a store failure leaves the rows as they are.
void fail_abandoned_broadcasts(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::runtime
