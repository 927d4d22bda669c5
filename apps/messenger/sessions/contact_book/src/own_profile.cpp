/*
 * Loads and stores the user's own profile as text entries under fixed keys, with the writes
 * grouped in one immediate transaction so that they take effect together.
 */
#include "messenger_app/contact_book/own_profile.h"

#include "messenger_store/kv.h"

namespace messenger_app::contact_book {
namespace {

namespace store = messenger_store;

// These keys name entries in stored profiles; after renaming one, the value under the old key
// would read as missing.
constexpr std::string_view kNameKey = "profile_name";
constexpr std::string_view kAvatarKey = "profile_avatar";
constexpr std::string_view kAvatarImageKey = "profile_avatar_img";
constexpr std::string_view kVisibilityKey = "profile_visibility";

}  // namespace

OwnProfile read_own_profile(store::EncryptedDb& db) {
  OwnProfile card{.name = store::get_text(db, kNameKey),
                  .avatar = store::get_text(db, kAvatarKey),
                  .avatar_img = store::get_text(db, kAvatarImageKey),
                  .visibility = store::get_text(db, kVisibilityKey)};
  // Callers get kVisibilityNobody instead of an empty value when no visibility was ever stored.
  if (card.visibility.empty()) card.visibility = kVisibilityNobody;
  return card;
}

store::Result<void> write_own_profile(store::EncryptedDb& db, const OwnProfile& card) {
  auto tx = TRY(db.immediate_tx());
  // A put that fails returns from here before the commit is reached.
  TRY(store::put_blob(db, kNameKey, base::as_bytes(card.name)));
  TRY(store::put_blob(db, kAvatarKey, base::as_bytes(card.avatar)));
  TRY(store::put_blob(db, kAvatarImageKey, base::as_bytes(card.avatar_img)));
  TRY(store::put_blob(db, kVisibilityKey, base::as_bytes(kVisibilityNobody)));
  return tx.commit();
}

}  // namespace messenger_app::contact_book
