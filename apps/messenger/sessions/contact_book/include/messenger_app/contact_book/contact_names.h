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
#include "messenger_store/encrypted_db.h"

namespace messenger_app::contact_book {

struct ContactNames {
  std::string alias;
  std::string display_name;  // the alias, else the contact's profile name
  std::string key_label;     // contact_key_label
  std::string address;       // reply_mailbox (mailbox_owners.h): where the contact's messages go
  bool operator==(const ContactNames&) const = default;
};
ContactNames contact_names(messenger_store::EncryptedDb& db, std::string_view contact_id);

// The names of every contact read at once, one walk over the keys of each kind of entry, so that
// a list of thousands costs the same per contact as a list of ten: names(id) is what
// contact_names(db, id) gives. A failed read leaves what it would have read empty.
class ContactNameBook {
 public:
  static ContactNameBook read(messenger_store::EncryptedDb& db);
  ContactNames names(const std::string& contact_id) const;
  // The "mb:{contact}" text as stored, untrimmed (the address is its trimmed form).
  std::string reply_mailbox(const std::string& contact_id) const;
  // names(id) of every contact id that any entry read names, and the "mb:{contact}" texts as
  // stored: names(id) of any other id is the empty names with the id as its address.
  std::map<std::string, ContactNames, std::less<>> every_name() const;
  std::map<std::string, std::string, std::less<>> reply_mailboxes() const;

 private:
  std::string text(std::string_view prefix, const std::string& contact_id) const;
  std::optional<std::string> account_curve(const std::string& contact_id) const;

  std::map<std::string, base::Bytes> blobs_;
  std::map<std::string, base::Bytes> identities_;
};

// The Curve25519 key text of the account's identity key: the account identity record's, else
// the pinned key's.
std::optional<std::string> account_curve(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id);

// The first six hex digits of the digest of account_curve, the digits a contact request from
// that key is filed under: the same in every profile that holds the account's key, whichever
// card of the account it came from. Empty without a readable key.
std::string contact_key_label(messenger_store::EncryptedDb& db, std::string_view contact_id);

// The same short form of this identity's own key, by which its contacts name it while they have
// no name for it; empty before the identity has a key.
std::string own_key_label(messenger_store::EncryptedDb& db);

// Whether the contact's pinned key or its account identity is the key of `identity` (a record
// or a prekey header).
bool names_identity(messenger_store::EncryptedDb& db, std::string_view contact_id,
                    base::ByteView identity);

}  // namespace messenger_app::contact_book
