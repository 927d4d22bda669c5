// Joining the contacts that stand for one person. A person could come to hold two contact rows
// that pin the same identity key (a chat opened by their mailbox and a request from them, each
// pinning the key it met), and with them two chats that split one history. Internal to the
// store: the schema step that joins them runs inside the open's migration, on its connection.
#pragma once

#include "sqlite/connection.h"

namespace messenger_store::contact_merge {

// Joins every group of contacts whose pins name one Curve25519 identity key into the oldest of
// them (first seen first, as contacts are listed, which is also the contact an inbound message
// from that key is attributed to): chats, messages, sessions, staged envelopes and the
// key-value entries that name a joined contact. Runs inside the caller's transaction.
sqlite::Result<void> join_contacts_of_one_key(sqlite::Connection& connection);

}  // namespace messenger_store::contact_merge
