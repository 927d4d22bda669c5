#include "messenger_app/contact_book/contact_cards.h"

#include "messenger_app/contact_book/contact_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::contact_book {

namespace store = messenger_store;

std::string contact_alias(store::EncryptedDb& db, std::string_view contact_id) {
  return store::get_text(db, contact_key(kAliasPrefix, contact_id));
}

store::Result<void> set_contact_alias(store::EncryptedDb& db, std::string_view contact_id,
                                      std::string_view alias) {
  return store::put_blob(db, contact_key(kAliasPrefix, contact_id), base::as_bytes(alias));
}

ContactCard read_contact_card(store::EncryptedDb& db, std::string_view contact_id) {
  return {.name = store::get_text(db, contact_key(kProfileNamePrefix, contact_id)),
          .img = store::get_text(db, contact_key(kProfileImagePrefix, contact_id))};
}

store::Result<void> write_contact_card(store::EncryptedDb& db, std::string_view contact_id,
                                       const ContactCard& card) {
  auto name = store::put_blob(db, contact_key(kProfileNamePrefix, contact_id),
                              base::as_bytes(card.name));
  auto img = store::put_blob(db, contact_key(kProfileImagePrefix, contact_id),
                             base::as_bytes(card.img));
  return name ? img : name;
}

}  // namespace messenger_app::contact_book
