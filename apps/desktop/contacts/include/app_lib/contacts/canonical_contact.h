// Which existing contact stands for a mailbox, so that one person keeps one contact and one
// chat however their mailbox reaches this profile. Free function on the open profile store,
// on the thread that holds it; reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace app_lib {

// Among the crypto contacts, oldest first, those whose id is `mailbox` or whose "mb:{contact}"
// entry (UTF-8, trimmed: the mailbox its messages go to) is `mailbox`, and only when there is
// none those whose "card_mb:{contact}" entry (the mailbox its latest card gave) is: the first
// that has a pinned identity key, else the first; nothing when none. Store failures count as
// no match.
std::optional<std::string> canonical_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox);

// The same among the contacts that are no contact request ("PendingInbound").
std::optional<std::string> known_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                     std::string_view mailbox);

}  // namespace app_lib
