// How this profile names a person, the same text on every screen that shows them: the alias
// the user gave, else the profile name the person sent, else the short form of the account's
// identity key, and while no key is known the address the contact was made from. Free
// functions on the open profile store, under their caller's lock; reads only, and a missing or
// unreadable entry reads as empty.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/face/profile.h"

namespace app_lib {

// "account_idk:{contact}": the identity key record of the account behind a contact whose pinned
// key is another compartment's (made from an invite code, which names the account's request
// channel); absent where the pinned key is the account's own.
inline constexpr std::string_view kAccountIdentityPrefix = "account_idk:";

struct ContactNames {
  std::string alias;
  std::string display_name;  // the alias, else the contact's profile name
  std::string key_label;     // contact_key_label
  std::string address;       // resolve_contact_mailbox: where the contact's messages go
};
ContactNames contact_names(messenger_app::face::Profile& db, std::string_view contact_id);

// The names of every contact read at once, one walk over the keys of each kind of entry, so that
// a list of thousands costs the same per contact as a list of ten: names(id) is what
// contact_names(db, id) gives. A failed read leaves what it would have read empty.
class ContactNameBook {
 public:
  static ContactNameBook read(messenger_app::face::Profile& db);
  ContactNames names(const std::string& contact_id) const;
  // The "mb:{contact}" text as stored, untrimmed (the address is its trimmed form).
  std::string reply_mailbox(const std::string& contact_id) const;

 private:
  std::string text(std::string_view prefix, const std::string& contact_id) const;
  std::optional<std::string> account_curve(const std::string& contact_id) const;

  std::map<std::string, base::Bytes> blobs_;
  std::map<std::string, base::Bytes> identities_;
};

// The Curve25519 key text of the account's identity key: the account identity record's, else
// the pinned key's.
std::optional<std::string> account_curve(messenger_app::face::Profile& db,
                                         std::string_view contact_id);

// The first six hex digits of the digest of account_curve, the digits a contact request from
// that key is filed under: the same in every profile that holds the account's key, whichever
// card of the account it came from. Empty without a readable key.
std::string contact_key_label(messenger_app::face::Profile& db, std::string_view contact_id);

// The same short form of this identity's own key, by which its contacts name it while they have
// no name for it; empty before the identity has a key.
std::string own_key_label(messenger_app::face::Profile& db);

// Whether the contact's pinned key or its account identity is the key of `identity` (a record
// or a prekey header).
bool names_identity(messenger_app::face::Profile& db, std::string_view contact_id,
                    base::ByteView identity);

}  // namespace app_lib
