// Which existing contact stands for a mailbox, so that one person keeps one contact and one
// chat however their mailbox reaches this profile. Free function on the open profile store,
// on the thread that holds it; reads only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/face/profile.h"

namespace app_lib {

// Among the crypto contacts, oldest first, those whose id is `mailbox` or whose "mb:{contact}"
// entry (UTF-8, trimmed: the mailbox its messages go to) is `mailbox`, and only when there is
// none those whose "card_mb:{contact}" entry (the mailbox its latest card gave) is: the first
// that has a pinned identity key, else the first; nothing when none. Store failures count as
// no match.
std::optional<std::string> canonical_contact_for_mailbox(messenger_app::face::Profile& db,
                                                         std::string_view mailbox);

// The same among the contacts that are no contact request ("PendingInbound").
std::optional<std::string> known_contact_for_mailbox(messenger_app::face::Profile& db,
                                                     std::string_view mailbox);

// The owner of every mailbox at once, read in a few statements for all contacts, for a caller
// that asks about many mailboxes: owner(mailbox) is what canonical_contact_for_mailbox
// (`with_requests`) or known_contact_for_mailbox answers.
class MailboxOwners {
 public:
  static MailboxOwners read(messenger_app::face::Profile& db, bool with_requests);
  std::optional<std::string> owner(std::string_view mailbox) const;

 private:
  // The contacts that name a mailbox: the oldest, and the oldest with a pinned identity key.
  struct Owners {
    std::string first;
    std::optional<std::string> first_with_key;
  };
  using ByMailbox = std::map<std::string, Owners, std::less<>>;
  static std::optional<std::string> owner_in(const ByMailbox& owners, std::string_view mailbox);

  ByMailbox reached_;  // by the contact id and the mailbox its messages go to
  ByMailbox carded_;   // by the mailbox its latest card gave
};

}  // namespace app_lib
