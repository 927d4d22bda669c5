/*
 * Serves the contact list and the alias and card of single contacts, with the session's Contacts
 * doing the store work. Each entry point takes the AppState lock for its store steps, and
 * list_contacts does so on the blocking pool; list_contacts_in and contact_media_gate take a
 * Backend and rely on the caller to hold it. Without an open store the commands answer "locked",
 * except get_contact_profile, which answers an empty view.
 */
#include "app_lib/contacts/contact_list.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/own_profile.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "messenger_app/face/contacts.h"

namespace app_lib {
namespace {

const base::Result<void, std::string> kLocked = base::fail(std::string("locked"));

}  // namespace

// The caller must hold the AppState lock through the whole call. One failed row listing refuses
// the entire list; no partial list is returned.
base::Result<std::vector<Contact>, std::string> list_contacts_in(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  auto& db = *backend.db;
  auto& book = backend.face().contacts();
  auto rows = book.contact_rows(db);
  if (!rows) return refuse(rows.error());
  std::vector<Contact> contacts;
  contacts.reserve(rows->size());
  for (auto& row : *rows) {
    // The names are read before row.contact_id is moved into the contact; from there on the id
    // must be taken from contact.
    auto names = book.contact_names(db, row.contact_id);
    Contact contact{.contact_id = std::move(row.contact_id),
                    .trust_state = std::move(row.trust_state),
                    .display_name = std::move(names.display_name),
                    .alias = std::move(names.alias),
                    .key_label = std::move(names.key_label),
                    .address = std::move(names.address)};
    contact.avatar_img = book.contact_card(db, contact.contact_id).img;
    // Compares the mailbox the chat writes to, not the contact id, since the two can differ.
    contact.own_identity = is_self_mailbox(backend, backend.chat_mailbox(contact.contact_id));
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

base::Result<std::vector<Contact>, std::string> list_contacts(const AppHandle& app) {
  auto state = app.state<AppState>();
  // The temporary from lock() lives until the return expression is done, so the lock covers the
  // whole listing and is released before the answer leaves the pool.
  auto answer = app.run_blocking([state] { return list_contacts_in(*state->lock()); });
  // This failure is the pool's own; a refusal from list_contacts_in arrives inside the value and
  // is returned below.
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

base::Result<void, std::string> set_contact_alias(AppState& state, std::string_view chat_id,
                                                  std::string_view alias) {
  auto backend = state.lock();
  if (!backend->db) return kLocked;
  // Trimming comes first, so leading blanks do not use up the kAliasChars allowance. An alias of
  // blanks alone is handed on as empty text.
  const std::string kept = base::first_chars(base::trim(alias), kAliasChars);
  if (auto put = backend->face().contacts().set_contact_alias(*backend->db, chat_id, kept); !put)
    return refuse(put.error());
  return base::ok();
}

// A locked store and a card with empty entries give the same empty view, so the answer cannot tell
// them apart.
ContactProfileView get_contact_profile(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  if (!backend->db) return {};
  auto card = backend->face().contacts().contact_card(*backend->db, chat_id);
  return {.name = std::move(card.name), .img = std::move(card.img)};
}

base::Result<void, std::string> set_contact_profile(AppState& state, std::string_view chat_id,
                                                    std::string_view name, std::string_view img) {
  // The picture goes into the page as an image's source: nothing but an image's data URL, the
  // own profile's rule, may be stored for it.
  if (auto refusal = avatar_image_refusal(img)) return base::fail(std::string(*refusal));
  auto backend = state.lock();
  if (!backend->db) return kLocked;
  // The name is trimmed, but the picture is stored exactly as it was checked.
  backend->face().contacts().set_contact_card(
      *backend->db, chat_id, {.name = std::string(base::trim(name)), .img = std::string(img)});
  return base::ok();
}

// Answers the refusal text for a contact whose request is still pending, and nullopt when there is
// nothing to refuse. The store must be open, because db is used here without a check.
std::optional<std::string> contact_media_gate(Backend& backend, std::string_view contact_id) {
  auto trust = backend.face().contacts().contact_trust(*backend.db, contact_id);
  if (trust && *trust == messenger_app::face::kTrustPendingInbound) return std::string(kMediaNeedsApproval);
  return std::nullopt;
}

}  // namespace app_lib
