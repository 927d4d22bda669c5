#include "app_lib/contacts/canonical_contact.h"

#include "base/utf8.h"
#include "contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

bool owns_mailbox(messenger_store::EncryptedDb& db, std::string_view contact_id,
                  std::string_view mailbox) {
  if (contact_id == mailbox) return true;
  const std::string stored =
      messenger_store::get_text(db, contact_key(kReplyMailboxPrefix, contact_id));
  return !stored.empty() && base::trim(stored) == mailbox;
}

bool has_identity_key(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  auto key = messenger_store::get_crypto_contact_identity(db, contact_id);
  return key && *key && !(*key)->empty();
}

}  // namespace

std::optional<std::string> canonical_contact_for_mailbox(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox) {
  auto contacts = messenger_store::list_crypto_contacts(db);
  if (!contacts) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& contact : *contacts) {
    if (!owns_mailbox(db, contact.contact_id, mailbox)) continue;
    if (has_identity_key(db, contact.contact_id)) return contact.contact_id;
    if (!first) first = contact.contact_id;
  }
  return first;
}

}  // namespace app_lib
