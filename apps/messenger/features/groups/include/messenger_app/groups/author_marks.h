// Who wrote the group messages that the message list shows, and whether the key that signed
// each is still unconfirmed. Group sync records them per message ("gauthor:{message_id}", the
// author's mailbox; "gauthor_key:{message_id}", the signing key when no contact owning that
// mailbox vouched for it on receipt); these readers decide the mark when the list is shown.
// Free functions on a borrowed profile database, on its thread; they never fail.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "messenger_app/groups/member_devices.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// The only author-key mark.
inline constexpr std::string_view kUnconfirmedMark = "unconfirmed";

// Whether a contact owns `mailbox` and none of the contacts owning it vouches for `key`.
using PinDisagrees = std::function<bool(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                        const messenger_crypto::IdentityPublicKey& key)>;

// Message id -> author mailbox, from one batched read; empty and non-UTF-8 entries are left
// out, and a failed read gives an empty map.
std::map<std::string, std::string> group_message_authors(messenger_store::EncryptedDb& db,
                                                         std::span<const std::string> message_ids);

// Message id -> kUnconfirmedMark for each message with an author whose recorded key
// `own_pin_disagrees` (the contacts' vouching test unless a test replaces it); asked once per
// distinct (author, Ed25519 key) within the call. A recorded key that does not parse gives no
// mark; a failed read gives an empty map.
std::map<std::string, std::string> group_message_key_marks(
    messenger_store::EncryptedDb& db, std::span<const std::string> message_ids,
    const PinDisagrees& own_pin_disagrees = v2::own_pin_disagrees);

}  // namespace messenger_app::groups
