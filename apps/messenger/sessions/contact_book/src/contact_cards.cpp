/*
 * Keeps a contact's alias and its profile card as separate text entries in the encrypted database,
 * each under a key made of a prefix and the contact id. The alias and the card name have different
 * prefixes, so writing a card leaves the alias as it was.
 */
#include "messenger_app/contact_book/contact_cards.h"

#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::contact_book {

namespace store = messenger_store;

std::string contact_alias(store::EncryptedDb& db, std::string_view contact_id) {
  return store::get_text(db, store::contact_key(store::kContactAliasPrefix, contact_id));
}

store::Result<void> set_contact_alias(store::EncryptedDb& db, std::string_view contact_id,
                                      std::string_view alias) {
  return store::put_blob(db, store::contact_key(store::kContactAliasPrefix, contact_id),
                         base::as_bytes(alias));
}

ContactCard read_contact_card(store::EncryptedDb& db, std::string_view contact_id) {
  return {
      .name = store::get_text(db, store::contact_key(store::kContactProfileNamePrefix, contact_id)),
      .img =
          store::get_text(db, store::contact_key(store::kContactProfileImagePrefix, contact_id))};
}

store::Result<void> write_contact_card(store::EncryptedDb& db, std::string_view contact_id,
                                       const ContactCard& card) {
  auto name = store::put_blob(db, store::contact_key(store::kContactProfileNamePrefix, contact_id),
                              base::as_bytes(card.name));
  auto img = store::put_blob(db, store::contact_key(store::kContactProfileImagePrefix, contact_id),
                             base::as_bytes(card.img));
  // Both puts have run by now, so a failed name still lets the image be stored; the name's failure
  // is answered before the image's.
  return name ? img : name;
}

}  // namespace messenger_app::contact_book
