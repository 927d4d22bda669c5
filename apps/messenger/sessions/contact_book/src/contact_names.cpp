/*
 * Works out what to call a contact and how to label its key, along two paths that follow the same
 * rules. The free functions go to the database on each call, while ContactNameBook loads the
 * entries once and then answers from memory, which suits going through many contacts. Both paths
 * take the curve from the account identity first and the pinned identity second. A book does not
 * see later writes, so it has to be read again after a change.
 */
#include "messenger_app/contact_book/contact_names.h"

#include "base/utf8.h"
#include "messenger_app/contact_book/mailbox_owners.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::contact_book {

ContactNames contact_names(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  ContactNames names{
      .alias = messenger_store::get_text(
          db, messenger_store::contact_key(messenger_store::kContactAliasPrefix, contact_id))};
  names.display_name = names.alias.empty()
                           ? messenger_store::get_text(
                                 db, messenger_store::contact_key(
                                         messenger_store::kContactProfileNamePrefix, contact_id))
                           : names.alias;
  names.key_label = contact_key_label(db, contact_id);
  names.address = reply_mailbox(db, contact_id);
  return names;
}

std::optional<std::string> account_curve(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id) {
  // An account identity that is missing or yields no curve is no error: the pinned identity is
  // tried next.
  if (auto account = messenger_store::get_blob(
          db,
          messenger_store::contact_key(messenger_store::kContactAccountIdentityPrefix, contact_id)))
    if (auto curve = messaging::pinned_curve_from_blob(*account)) return curve;
  auto pinned = messaging::pinned_curve(db, contact_id);
  // There are three ways to have no curve here: the read failed, nothing is pinned, or the pinned
  // curve is empty. An empty one must not get through, as key_label_of would make a label of it.
  if (!pinned || !*pinned || (*pinned)->empty()) return std::nullopt;
  return std::move(**pinned);
}

namespace {

std::string key_label_of(const std::optional<std::string>& curve) {
  return curve ? messaging::curve_digest16(*curve).substr(0, 6) : std::string();
}

// ContactNameBook::read loads these prefixes and every_name recovers contact ids from the same
// ones, so a prefix added here extends both.
constexpr std::string_view kNamePrefixes[] = {
    messenger_store::kContactAliasPrefix, messenger_store::kContactProfileNamePrefix,
    messenger_store::kContactMailboxPrefix, messenger_store::kContactAccountIdentityPrefix};

}  // namespace

ContactNameBook ContactNameBook::read(messenger_store::EncryptedDb& db) {
  ContactNameBook book;
  // A prefix that cannot be read counts as having no entries, so a book may be partial without the
  // caller being told.
  for (std::string_view prefix : kNamePrefixes)
    book.blobs_.merge(messenger_store::blobs_with_prefix(db, prefix).value_or({}));
  book.identities_ = messenger_store::crypto_contact_identities(db).value_or({});
  return book;
}

std::string ContactNameBook::text(std::string_view prefix, const std::string& contact_id) const {
  return messenger_store::text_in(blobs_, messenger_store::contact_key(prefix, contact_id));
}

std::string ContactNameBook::reply_mailbox(const std::string& contact_id) const {
  return text(messenger_store::kContactMailboxPrefix, contact_id);
}

// As account_curve below, from what was read.
std::optional<std::string> ContactNameBook::account_curve(const std::string& contact_id) const {
  if (auto account = blobs_.find(
          messenger_store::contact_key(messenger_store::kContactAccountIdentityPrefix, contact_id));
      account != blobs_.end())
    if (auto curve = messaging::pinned_curve_from_blob(account->second)) return curve;
  auto identity = identities_.find(contact_id);
  if (identity == identities_.end()) return std::nullopt;
  auto pinned = messaging::pinned_curve_from_blob(identity->second);
  if (!pinned || pinned->empty()) return std::nullopt;
  return pinned;
}

ContactNames ContactNameBook::names(const std::string& contact_id) const {
  ContactNames names{.alias = text(messenger_store::kContactAliasPrefix, contact_id)};
  names.display_name = names.alias.empty()
                           ? text(messenger_store::kContactProfileNamePrefix, contact_id)
                           : names.alias;
  names.key_label = key_label_of(account_curve(contact_id));
  const std::string reply = reply_mailbox(contact_id);
  // Follows the free reply_mailbox: stored text " box-1\n" gives the address "box-1", while
  // missing or blank text gives the contact id.
  const std::string_view mailbox = base::trim(reply);
  names.address = mailbox.empty() ? contact_id : std::string(mailbox);
  return names;
}

std::map<std::string, ContactNames, std::less<>> ContactNameBook::every_name() const {
  std::map<std::string, ContactNames, std::less<>> every;
  auto add = [&](const std::string& contact_id) {
    // A contact with both an alias and a mailbox entry comes by twice; the check keeps its names
    // from being worked out again.
    if (!every.contains(contact_id)) every.emplace(contact_id, names(contact_id));
  };
  for (const auto& [key, value] : blobs_)
    for (std::string_view prefix : kNamePrefixes)
      if (key.starts_with(prefix)) add(key.substr(prefix.size()));
  // A contact known by nothing but its identity has no key among the blobs, so it is added from
  // here.
  for (const auto& [contact_id, identity] : identities_) add(contact_id);
  return every;
}

std::map<std::string, std::string, std::less<>> ContactNameBook::reply_mailboxes() const {
  std::map<std::string, std::string, std::less<>> mailboxes;
  for (const auto& [key, value] : blobs_)
    if (key.starts_with(messenger_store::kContactMailboxPrefix)) {
      std::string contact_id = key.substr(messenger_store::kContactMailboxPrefix.size());
      // The text goes in untrimmed and without the contact id as a fallback, unlike the address
      // that names gives.
      mailboxes.emplace(contact_id, reply_mailbox(contact_id));
    }
  return mailboxes;
}

std::string contact_key_label(messenger_store::EncryptedDb& db, std::string_view contact_id) {
  return key_label_of(account_curve(db, contact_id));
}

// Shares key_label_of with contact_key_label, so the same curve gives the same label on either
// side. The label is empty when no own identity can be had.
std::string own_key_label(messenger_store::EncryptedDb& db) {
  auto own = messenger_store::get_crypto_identity(db, messaging::kPrimarySlot);
  if (!own || !*own) return {};
  return key_label_of(messaging::pinned_curve_from_blob((*own)->public_blob));
}

// Matches in two steps: first the whole stored identity, then just the curve, which account_curve
// may take from the account identity instead of the pinned one. So an identity that differs from
// the pinned blob can still match through the account's curve.
bool names_identity(messenger_store::EncryptedDb& db, std::string_view contact_id,
                    base::ByteView identity) {
  if (auto stored = messenger_store::get_crypto_contact_identity(db, contact_id);
      stored && *stored && !(*stored)->empty() &&
      messaging::same_pinned_identity(**stored, identity))
    return true;
  auto wanted = messaging::pinned_curve_from_blob(identity);
  if (!wanted) return false;
  auto account = account_curve(db, contact_id);
  return account && *account == *wanted;
}

}  // namespace messenger_app::contact_book
