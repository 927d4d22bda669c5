// Wiping a whole data class of a profile (contacts, messages or groups), each wipe in one
// transaction of its own with full synchronous durability. Runs on the handle's thread,
// outside any transaction: inside one it fails with Db and changes nothing.
#pragma once

#include "messenger_store/encrypted_db.h"

namespace messenger_store {

// Contacts, contact requests, sessions, the sends still waiting on them (with the marks of
// those that may have left) and every per-contact key-value entry. Chat threads, settled
// messages and group texts on their way remain.
Result<void> wipe_all_contacts(EncryptedDb& db);
// Chat threads, messages, staged inbound payloads, pending attachments, accepted sends, the
// marks of sends that may have left, the group texts' copies kept to go again and the payloads
// that sent files' messages carried.
Result<void> wipe_all_messages(EncryptedDb& db);
// Groups, members, sender chains and the group and MLS key-value entries.
Result<void> wipe_all_groups(EncryptedDb& db);

}  // namespace messenger_store
