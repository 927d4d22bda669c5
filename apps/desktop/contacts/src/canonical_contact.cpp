#include "app_lib/contacts/canonical_contact.h"

#include "base/utf8.h"
#include "contact_keys.h"
#include "messenger_app/face/contacts.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

bool stored_mailbox_is(messenger_store::EncryptedDb& db, std::string_view prefix,
                       std::string_view contact_id, std::string_view mailbox) {
  const std::string stored = messenger_store::get_text(db, contact_key(prefix, contact_id));
  return !stored.empty() && base::trim(stored) == mailbox;
}

bool has_identity_key(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  auto key = messenger_store::get_crypto_contact_identity(db, contact_id);
  return key && *key && !(*key)->empty();
}

// The rule of canonical_contact_for_mailbox, over the contact requests too or not.
std::optional<std::string> owner_of_mailbox(messenger_store::EncryptedDb& db,
                                            std::string_view mailbox, bool with_requests) {
  auto contacts = messenger_store::list_crypto_contacts(db);
  if (!contacts) return std::nullopt;
  if (!with_requests)
    std::erase_if(*contacts, [](const messenger_store::CryptoContactListItem& contact) {
      return contact.trust_state == messenger_store::kTrustPendingInbound;
    });
  // The mailbox a contact is reached at wins over the one only a card gave, so that no contact
  // takes another's mailbox by naming it in its card.
  auto owner = [&](auto owns) -> std::optional<std::string> {
    std::optional<std::string> first;
    for (const auto& contact : *contacts) {
      if (!owns(contact.contact_id)) continue;
      if (has_identity_key(db, contact.contact_id)) return contact.contact_id;
      if (!first) first = contact.contact_id;
    }
    return first;
  };
  if (auto reached = owner([&](std::string_view id) {
        return id == mailbox || stored_mailbox_is(db, kReplyMailboxPrefix, id, mailbox);
      }))
    return reached;
  return owner([&](std::string_view id) {
    return stored_mailbox_is(db, messenger_app::face::kCardMailboxPrefix, id, mailbox);
  });
}

}  // namespace

std::optional<std::string> canonical_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox) {
  return owner_of_mailbox(db, mailbox, true);
}

std::optional<std::string> known_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                     std::string_view mailbox) {
  return owner_of_mailbox(db, mailbox, false);
}

}  // namespace app_lib
