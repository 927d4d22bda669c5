// What this profile calls a contact: the alias the user gave it and the profile card (name and
// picture) its person sent. Free functions on a borrowed profile database, on its thread; a
// missing or unreadable entry reads as the empty text.
#pragma once

#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"

namespace messenger_app::contact_book {

struct ContactCard {
  std::string name;
  std::string img;
  bool operator==(const ContactCard&) const = default;
};

std::string contact_alias(messenger_store::EncryptedDb& db, std::string_view contact_id);
// Stores the alias as given; the empty text reads as no alias.
messenger_store::Result<void> set_contact_alias(messenger_store::EncryptedDb& db,
                                                std::string_view contact_id,
                                                std::string_view alias);

ContactCard read_contact_card(messenger_store::EncryptedDb& db, std::string_view contact_id);
// Writes the name and the picture as given, each whether or not the other could be; the first
// failure.
messenger_store::Result<void> write_contact_card(messenger_store::EncryptedDb& db,
                                                 std::string_view contact_id,
                                                 const ContactCard& card);

}  // namespace messenger_app::contact_book
