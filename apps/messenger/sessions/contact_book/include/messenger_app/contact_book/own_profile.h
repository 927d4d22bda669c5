// The own profile card this identity keeps for its contacts (name, short avatar, picture and
// visibility) in the profile store. Free functions on a borrowed profile database, on its
// thread; the card is written whole in one immediate transaction (joining the caller's).
#pragma once

#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"

namespace messenger_app::contact_book {

// The only visibility a card is kept with: it is shown to nobody who is not a contact.
inline constexpr std::string_view kVisibilityNobody = "nobody";

struct OwnProfile {
  std::string name;
  std::string avatar;
  std::string avatar_img;
  std::string visibility;  // kVisibilityNobody when none is stored
  bool operator==(const OwnProfile&) const = default;
};

// The stored card; a missing or unreadable entry reads as the empty text.
OwnProfile read_own_profile(messenger_store::EncryptedDb& db);

// Writes the name, the avatar and the picture as given and the visibility kVisibilityNobody
// whatever the card asked: all four entries or none.
messenger_store::Result<void> write_own_profile(messenger_store::EncryptedDb& db,
                                                const OwnProfile& card);

}  // namespace messenger_app::contact_book
