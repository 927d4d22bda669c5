// Which existing contact stands for a mailbox, so that one person keeps one contact and one
// chat however their mailbox reaches this profile, and which mailbox a contact is reached at and
// named under in groups. Free functions on a borrowed profile database, on its thread; reads
// only, and store failures count as no match.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::contact_book {

// The owner of every mailbox at once, read in a few statements for all contacts, for a caller
// that asks about many mailboxes. Among the crypto contacts, oldest first, those whose id is
// the mailbox or whose "mb:{contact}" entry (UTF-8, trimmed: the mailbox its messages go to) is,
// and only when there is none those whose "card_mb:{contact}" entry (the mailbox its latest
// card gave) is: the first that has a pinned identity key, else the first.
struct MailboxOwners {
  using ByMailbox = std::map<std::string, std::string, std::less<>>;

  static MailboxOwners read(messenger_store::EncryptedDb& db, bool with_requests);
  std::optional<std::string> owner(std::string_view mailbox) const;

  ByMailbox reached;  // by the contact id and the mailbox its messages go to
  ByMailbox carded;   // by the mailbox its latest card gave
};

// MailboxOwners::read(db, true).owner(mailbox), for one mailbox.
std::optional<std::string> canonical_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox);
// The same among the contacts that are no contact request ("PendingInbound").
std::optional<std::string> known_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                     std::string_view mailbox);

// The contact's "mb:{contact}" entry trimmed when it is not blank, else the contact id.
std::string reply_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id);

// The mailbox the contact's own program knows itself by, under which a group lists it: the
// account mailbox its latest card gave ("card_mb:{contact}", trimmed), unless another contact
// stands for that mailbox (`owner_of`); else reply_mailbox. A contact met through a request
// mailbox is reached there but names its account mailbox in groups.
using OwnerOf = std::function<std::optional<std::string>(std::string_view mailbox)>;
std::string group_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                          const OwnerOf& owner_of);

}  // namespace messenger_app::contact_book
