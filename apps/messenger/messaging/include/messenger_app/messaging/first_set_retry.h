// The record under which the first set of envelopes to a new contact is kept for re-sending
// ("first_set_retry_v1:{contact}"), and the forgetting of a contact's pair roots together with
// that record. Free functions on a borrowed profile database, on its thread; each write stands
// alone or joins the caller's transaction.
#pragma once

#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

std::string first_set_retry_key(std::string_view contact_id);

// Removes the contact's record; a store error is dropped.
void first_set_retry_clear(messenger_store::EncryptedDb& db, std::string_view contact_id);

// Empties "pair_root:", "pair_root_loser:" and "pair_root_loser_until:" of the contact, then
// clears its first-set retry. Store errors are dropped: each write is tried regardless.
void forget_pair_root(messenger_store::EncryptedDb& db, std::string_view contact_id);

}  // namespace messenger_app::messaging
