#include "app_lib/contacts/contact_list.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/contact_names.h"
#include "app_lib/contacts/own_profile.h"
#include "base/utf8.h"
#include "contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace store = messenger_store;

const base::Result<void, std::string> kLocked = base::fail(std::string("locked"));

}  // namespace

base::Result<std::vector<Contact>, std::string> list_contacts_in(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  store::EncryptedDb& db = *backend.db;
  auto rows = store::list_crypto_contacts(db);
  if (!rows) return base::fail(store::display(rows.error()));
  std::vector<Contact> contacts;
  contacts.reserve(rows->size());
  for (auto& row : *rows) {
    ContactNames names = contact_names(db, row.contact_id);
    Contact contact{.contact_id = std::move(row.contact_id),
                    .trust_state = std::move(row.trust_state),
                    .display_name = std::move(names.display_name),
                    .alias = std::move(names.alias),
                    .key_label = std::move(names.key_label),
                    .address = std::move(names.address)};
    contact.avatar_img = store::get_text(db, contact_key(kProfileImagePrefix, contact.contact_id));
    contact.own_identity = is_self_mailbox(backend, backend.chat_mailbox(contact.contact_id));
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

base::Result<std::vector<Contact>, std::string> list_contacts(const AppHandle& app) {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state] { return list_contacts_in(*state->lock()); });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

base::Result<void, std::string> set_contact_alias(AppState& state, std::string_view chat_id,
                                                  std::string_view alias) {
  auto backend = state.lock();
  if (!backend->db) return kLocked;
  const std::string kept = base::first_chars(base::trim(alias), kAliasChars);
  if (auto put = store::put_blob(*backend->db, contact_key(kAliasPrefix, chat_id),
                                 base::as_bytes(kept));
      !put)
    return base::fail(store::display(put.error()));
  return base::ok();
}

ContactProfileView get_contact_profile(AppState& state, std::string_view chat_id) {
  auto backend = state.lock();
  if (!backend->db) return {};
  return {.name = store::get_text(*backend->db, contact_key(kProfileNamePrefix, chat_id)),
          .img = store::get_text(*backend->db, contact_key(kProfileImagePrefix, chat_id))};
}

base::Result<void, std::string> set_contact_profile(AppState& state, std::string_view chat_id,
                                                    std::string_view name, std::string_view img) {
  // The picture goes into the page as an image's source: nothing but an image's data URL, the
  // own profile's rule, may be stored for it.
  if (auto refusal = avatar_image_refusal(img)) return base::fail(std::string(*refusal));
  auto backend = state.lock();
  if (!backend->db) return kLocked;
  (void)store::put_blob(*backend->db, contact_key(kProfileNamePrefix, chat_id),
                        base::as_bytes(base::trim(name)));
  (void)store::put_blob(*backend->db, contact_key(kProfileImagePrefix, chat_id), base::as_bytes(img));
  return base::ok();
}

std::optional<std::string> contact_media_gate(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id) {
  auto trust = store::get_crypto_contact_trust(db, contact_id);
  if (trust && *trust == store::kTrustPendingInbound) return std::string(kMediaNeedsApproval);
  return std::nullopt;
}

}  // namespace app_lib
