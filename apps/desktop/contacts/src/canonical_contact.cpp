/*
 * Answers which contact a mailbox belongs to from a snapshot of the contact list, the stored
 * mailbox entries and the pinned identities. The snapshot keeps two maps, one of mailboxes at
 * which contacts are reached and one of mailboxes that cards gave, and a question goes to the
 * first before the second. The free functions build a fresh snapshot for a single question, while
 * a MailboxOwners that is kept for several does not see later writes to the store.
 */
#include "app_lib/contacts/canonical_contact.h"

#include "base/utf8.h"
#include "contact_keys.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib {

// A failed contact listing yields an empty snapshot that names no owner; failed reads of the
// mailboxes or identities count as having no entries.
MailboxOwners MailboxOwners::read(messenger_app::face::Profile& db, bool with_requests) {
  MailboxOwners owners;
  auto contacts = messenger_store::list_crypto_contacts(store_of(db));
  if (!contacts) return owners;
  // Pending requests must go before the naming below, or an older request could be the first to
  // name a mailbox and hide the accepted contact.
  if (!with_requests)
    std::erase_if(*contacts, [](const messenger_store::CryptoContactListItem& contact) {
      return contact.trust_state == messenger_store::kTrustPendingInbound;
    });
  auto blobs = messenger_store::blobs_with_prefix(store_of(db), kReplyMailboxPrefix).value_or({});
  // Both kinds share one map without clashing, because each key keeps its prefix.
  blobs.merge(
      messenger_store::blobs_with_prefix(store_of(db), messenger_app::face::kCardMailboxPrefix)
          .value_or({}));
  const auto identities = messenger_store::crypto_contact_identities(store_of(db)).value_or({});
  // The trimmed text of a stored mailbox; nothing when it is missing, empty or not UTF-8.
  auto stored_mailbox = [&](std::string_view prefix,
                            const std::string& id) -> std::optional<std::string> {
    const std::string text = messenger_store::text_in(blobs, contact_key(prefix, id));
    if (text.empty()) return std::nullopt;
    return std::string(base::trim(text));
  };
  // Contacts come oldest first, so the first to name a mailbox stays its first.
  auto name = [](ByMailbox& by, std::string mailbox, const std::string& id, bool keyed) {
    // If A without an identity and then B with one name the same mailbox, first is A and
    // first_with_key is B, so owner_in answers B.
    Owners& entry = by[std::move(mailbox)];
    if (entry.first.empty()) entry.first = id;
    if (keyed && !entry.first_with_key) entry.first_with_key = id;
  };
  for (const auto& contact : *contacts) {
    const std::string& id = contact.contact_id;
    auto identity = identities.find(id);
    const bool keyed = identity != identities.end() && !identity->second.empty();
    // The contact id itself counts as a mailbox, so a contact without a stored reply mailbox is
    // still found by its id.
    name(owners.reached_, id, id, keyed);
    if (auto reached = stored_mailbox(kReplyMailboxPrefix, id); reached && *reached != id)
      name(owners.reached_, std::move(*reached), id, keyed);
    if (auto carded = stored_mailbox(messenger_app::face::kCardMailboxPrefix, id))
      name(owners.carded_, std::move(*carded), id, keyed);
  }
  return owners;
}

std::optional<std::string> MailboxOwners::owner_in(const ByMailbox& owners,
                                                   std::string_view mailbox) {
  auto found = owners.find(mailbox);
  if (found == owners.end()) return std::nullopt;
  return found->second.first_with_key.value_or(found->second.first);
}

// The mailbox a contact is reached at wins over the one only a card gave, so that no contact
// takes another's mailbox by naming it in its card.
std::optional<std::string> MailboxOwners::owner(std::string_view mailbox) const {
  if (auto reached = owner_in(reached_, mailbox)) return reached;
  return owner_in(carded_, mailbox);
}

std::optional<std::string> canonical_contact_for_mailbox(messenger_app::face::Profile& db,
                                                         std::string_view mailbox) {
  return MailboxOwners::read(db, true).owner(mailbox);
}

std::optional<std::string> known_contact_for_mailbox(messenger_app::face::Profile& db,
                                                     std::string_view mailbox) {
  return MailboxOwners::read(db, false).owner(mailbox);
}

}  // namespace app_lib
