#include "app_lib/contacts/contact_mailbox.h"

#include "app_lib/app_state.h"
#include "app_lib/contacts/canonical_contact.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "contact_keys.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace store = messenger_store;

constexpr size_t kShortHeadChars = 10;
constexpr size_t kShortTailChars = 6;
constexpr std::string_view kEllipsis = "…";

// Whether the trimmed `mailbox` is this store's own mailbox or its account request mailbox.
bool store_owns_mailbox(messenger_app::face::Session& face, messenger_app::face::Profile& db,
                        std::string_view mailbox) {
  if (base::trim(face.contacts().own_mailbox(db)) == mailbox) return true;
  auto request = face.devices().account_request_mailbox(db);
  return request && base::trim(*request) == mailbox;
}

}  // namespace

std::string resolve_contact_mailbox(messenger_app::face::Profile& db, std::string_view contact_id) {
  const std::string stored =
      store::get_text(store_of(db), contact_key(kReplyMailboxPrefix, contact_id));
  const std::string_view mailbox = base::trim(stored);
  return mailbox.empty() ? std::string(contact_id) : std::string(mailbox);
}

std::string contact_group_mailbox(messenger_app::face::Profile& db, std::string_view contact_id) {
  return contact_group_mailbox(db, MailboxOwners::read(db, true), contact_id);
}

std::string contact_group_mailbox(messenger_app::face::Profile& db, const MailboxOwners& owners,
                                  std::string_view contact_id) {
  const std::string card = store::get_text(
      store_of(db), contact_key(messenger_app::face::kCardMailboxPrefix, contact_id));
  const std::string_view account = base::trim(card);
  if (!account.empty()) {
    const auto owner = owners.owner(account);
    if (!owner || *owner == contact_id) return std::string(account);
  }
  return resolve_contact_mailbox(db, contact_id);
}

bool is_self_mailbox(Backend& backend, std::string_view mailbox) {
  const std::string_view wanted = base::trim(mailbox);
  if (wanted.empty()) return false;
  auto& face = backend.face();
  if (backend.db && store_owns_mailbox(face, *backend.db, wanted)) return true;
  for (auto& session : backend.standby)
    if (session.db && store_owns_mailbox(face, *session.db, wanted)) return true;
  return false;
}

std::string short_address(std::string_view address) {
  const std::string_view trimmed = base::trim(address);
  if (base::char_count(trimmed) <= kAddressShortChars) return std::string(trimmed);
  return base::first_chars(trimmed, kShortHeadChars) + std::string(kEllipsis) +
         base::last_chars(trimmed, kShortTailChars);
}

base::Result<ContactAddressView, std::string> contact_address(AppState& state,
                                                              std::string_view contact_id) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  ContactAddressView view{.contact_id = std::string(contact_id),
                          .address = resolve_contact_mailbox(*backend->db, contact_id)};
  view.address_short = short_address(view.address);
  auto trust = store::get_crypto_contact_trust(store_of(*backend->db), contact_id);
  if (trust && *trust) view.trust_state = std::move(**trust);
  view.blocked = view.trust_state == store::kTrustBlocked;
  return view;
}

}  // namespace app_lib
