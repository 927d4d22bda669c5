/*
 * Builds the names and key labels shown for contacts and decides whether an identity belongs to a
 * contact. Labels and the identity check both rest on account_curve, so a contact's label and its
 * match against a key follow the same choice of key. The functions read straight from the store
 * they are given and write nothing.
 */
#include "app_lib/contacts/contact_names.h"

#include "app_lib/contacts/contact_mailbox.h"
#include "contact_keys.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/core_session.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace app_lib {

namespace face = messenger_app::face;

ContactNames contact_names(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  // The alias the user set wins over the name from the contact's profile; with neither,
  // display_name stays empty.
  ContactNames names{.alias = messenger_store::get_text(db, contact_key(kAliasPrefix, contact_id))};
  names.display_name = names.alias.empty() ? messenger_store::get_text(
                                                 db, contact_key(kProfileNamePrefix, contact_id))
                                           : names.alias;
  names.key_label = contact_key_label(db, contact_id);
  names.address = resolve_contact_mailbox(db, contact_id);
  return names;
}

// Prefers the curve of the stored account identity and falls back to the pinned one when that
// entry is missing or holds no readable curve. A failed, missing or empty pin gives nullopt.
std::optional<std::string> account_curve(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id) {
  if (auto account = messenger_store::get_blob(db, contact_key(kAccountIdentityPrefix, contact_id)))
    if (auto curve = face::pinned_curve_from_blob(*account)) return curve;
  auto pinned = face::core_session().contacts().pinned_curve(db, contact_id);
  if (!pinned || !*pinned || (*pinned)->empty()) return std::nullopt;
  return std::move(**pinned);
}

namespace {

// The label is the first 6 characters of the curve's digest, or empty without a curve. Own and
// contact labels both come from here, so the same key reads the same on either side.
std::string key_label_of(const std::optional<std::string>& curve) {
  return curve ? face::curve_digest16(*curve).substr(0, 6) : std::string();
}

}  // namespace

std::string contact_key_label(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  return key_label_of(account_curve(db, contact_id));
}

std::string own_key_label(messenger_store::EncryptedDb& db) {
  auto own = messenger_store::get_crypto_identity(db, face::kPrimarySlot);
  if (!own || !*own) return {};
  return key_label_of(face::pinned_curve_from_blob((*own)->public_blob));
}

// First compares the stored identity, then the curve inside identity with the contact's account
// curve. The second step recognises a contact whose stored identity differs but whose account key
// is the same; an identity without a readable curve can match only in the first.
bool names_identity(messenger_store::EncryptedDb& db, std::string_view contact_id,
                    base::ByteView identity) {
  if (auto stored = messenger_store::get_crypto_contact_identity(db, contact_id);
      stored && *stored && !(*stored)->empty() && face::same_pinned_identity(**stored, identity))
    return true;
  auto wanted = face::pinned_curve_from_blob(identity);
  if (!wanted) return false;
  auto account = account_curve(db, contact_id);
  return account && *account == *wanted;
}

}  // namespace app_lib
