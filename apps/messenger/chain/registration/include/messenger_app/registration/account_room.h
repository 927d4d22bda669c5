// The privacy room an account's stored kind puts it in, read one way by every part of the core
// that decides by it: what leaves the device, and whether the account may pay. A read on the
// caller's thread over the caller's database handle.
#pragma once

#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Whether the account kind stored in `db` puts the account in the enforced privacy room, where
// nothing leaves except along onion routes and no payment is signed. No kind stored (a profile
// older than kinds) and a blank one are the standard room; a kind that is stored but cannot be
// read (a store error, a value that is no bytes), is not UTF-8 or is not recognised is the
// enforced room, since treating it as standard would let an account that may be onion-only go
// out directly or pay.
bool in_enforced_room(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::registration
