/*
 * Finds the contact that stands for a mailbox, and the mailbox to use for a contact.
 * MailboxOwners::read builds two maps from mailbox to contact id, one for the mailboxes contacts
 * are reached at and one for those their cards gave, and owner searches them in that order. The
 * two free lookups by mailbox rebuild both maps on each call, so code with many mailboxes to
 * resolve does better to read once and keep the result; group_mailbox takes such a lookup as
 * owner_of.
 */
#include "messenger_app/contact_book/mailbox_owners.h"

#include "base/utf8.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::contact_book {

namespace store = messenger_store;

MailboxOwners MailboxOwners::read(store::EncryptedDb& db, bool with_requests) {
  MailboxOwners owners;
  auto contacts = store::list_crypto_contacts(db);
  // A failed listing gives empty maps, so owner then answers nothing, the same as for an unknown
  // mailbox.
  if (!contacts) return owners;
  // Pending requests are taken out before any naming, so they neither own a mailbox nor stand
  // ahead of a later contact.
  if (!with_requests)
    std::erase_if(*contacts, [](const store::CryptoContactListItem& contact) {
      return contact.trust_state == store::kTrustPendingInbound;
    });
  auto blobs = store::blobs_with_prefix(db, store::kContactMailboxPrefix).value_or({});
  blobs.merge(store::blobs_with_prefix(db, store::kCardMailboxPrefix).value_or({}));
  const auto identities = store::crypto_contact_identities(db).value_or({});
  // The trimmed text of a stored mailbox; nothing when it is missing, empty or not UTF-8.
  auto stored_mailbox = [&](std::string_view prefix,
                            const std::string& id) -> std::optional<std::string> {
    const std::string text = store::text_in(blobs, store::contact_key(prefix, id));
    if (text.empty()) return std::nullopt;
    return std::string(base::trim(text));
  };
  // The contacts that name a mailbox: the oldest, and the oldest with a pinned identity key.
  struct Named {
    std::string first;
    std::optional<std::string> first_with_key;
  };
  std::map<std::string, Named, std::less<>> reached, carded;
  // Contacts come oldest first, so the first to name a mailbox stays its first.
  auto name = [](auto& by, std::string mailbox, const std::string& id, bool keyed) {
    // The first access creates an entry with an empty id, which the next line takes to mean that
    // no contact has named the mailbox yet.
    Named& entry = by[std::move(mailbox)];
    if (entry.first.empty()) entry.first = id;
    if (keyed && !entry.first_with_key) entry.first_with_key = id;
  };
  for (const auto& contact : *contacts) {
    const std::string& id = contact.contact_id;
    auto identity = identities.find(id);
    const bool keyed = identity != identities.end() && !identity->second.empty();
    // Each contact names its own id as a mailbox, so one without a mailbox entry can still be
    // found by it.
    name(reached, id, id, keyed);
    if (auto mailbox = stored_mailbox(store::kContactMailboxPrefix, id); mailbox && *mailbox != id)
      name(reached, std::move(*mailbox), id, keyed);
    if (auto card = stored_mailbox(store::kCardMailboxPrefix, id))
      name(carded, std::move(*card), id, keyed);
  }
  auto settle = [](auto& named, ByMailbox& into) {
    // A contact with a key wins over an older one without. If "early" without a key and then
    // "pinned" with one both name "box-1", "pinned" owns it; with no key on either, "early" does.
    for (auto& [mailbox, entry] : named)
      into.emplace(mailbox, entry.first_with_key.value_or(std::move(entry.first)));
  };
  settle(reached, owners.reached);
  settle(carded, owners.carded);
  return owners;
}

// The mailbox a contact is reached at wins over the one only a card gave, so that no contact
// takes another's mailbox by naming it in its card.
std::optional<std::string> MailboxOwners::owner(std::string_view mailbox) const {
  for (const ByMailbox* by : {&reached, &carded})
    if (auto found = by->find(mailbox); found != by->end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> canonical_contact_for_mailbox(store::EncryptedDb& db,
                                                         std::string_view mailbox) {
  return MailboxOwners::read(db, true).owner(mailbox);
}

std::optional<std::string> known_contact_for_mailbox(store::EncryptedDb& db,
                                                     std::string_view mailbox) {
  return MailboxOwners::read(db, false).owner(mailbox);
}

std::string reply_mailbox(store::EncryptedDb& db, std::string_view contact_id) {
  const std::string stored = store::get_text(db, store::contact_mailbox_key(contact_id));
  const std::string_view mailbox = base::trim(stored);
  return mailbox.empty() ? std::string(contact_id) : std::string(mailbox);
}

std::string group_mailbox(store::EncryptedDb& db, std::string_view contact_id,
                          const OwnerOf& owner_of) {
  const std::string card =
      store::get_text(db, store::contact_key(store::kCardMailboxPrefix, contact_id));
  const std::string_view account = base::trim(card);
  if (!account.empty()) {
    // A card giving "box-4", which no other contact owns, yields "box-4"; a card giving "box-2",
    // where another contact is reached, yields this contact's reply mailbox instead.
    const auto owner = owner_of(account);
    if (!owner || *owner == contact_id) return std::string(account);
  }
  return reply_mailbox(db, contact_id);
}

}  // namespace messenger_app::contact_book
