// The start-up repair of group and MLS messages whose broadcast an earlier worker did not finish.
// Such a row is stored "Sending" before its copies go out and only the job that stored it
// settles it; an MLS message, or a group file, that is not journalled is not sent again after
// a restart (a journalled group text is, as a one-to-one text), so such a row still "Sending"
// when a worker starts was cut short, by a shutdown or by the program ending, and would
// otherwise wait forever.
#pragma once

#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// Sets the outgoing rows of "group:" and "mls:" chats that are still "Sending" and not
// journalled to "Failed", so that they show as not sent and can be sent again. Rows of other
// chats are left alone; a store failure leaves the rows as they are.
void fail_abandoned_broadcasts(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::runtime
