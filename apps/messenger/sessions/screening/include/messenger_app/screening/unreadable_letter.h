// The one-shot flag "unreadable_first_letter.v1": set each time a first letter arrives that
// this device cannot open (it is not a first message, or no session could be made from it) and
// taken once by the worker, which then tells the user. Free functions on the borrowed profile
// database, on its thread; failed writes are ignored.
#pragma once

#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

void note_unreadable_letter(messenger_store::EncryptedDb& db);

// True at most once per setting: a set flag is cleared by writing the empty value.
bool take_unreadable_letter(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::messaging
